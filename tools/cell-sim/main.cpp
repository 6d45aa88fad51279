// cell-sim: a simulated test cell (tester, label printer, GPIO lines) on
// pseudo-terminals and plain files, for machines without the hardware.

#include "cli.hpp"
#include "gpio_sim.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace cell_sim;
    auto invocation = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!invocation) {
        std::cerr << "cell-sim: " << invocation.error() << '\n' << usage;
        return 2;
    }
    if (auto* run = std::get_if<RunOptions>(&*invocation)) return run_cell(std::move(*run));
    const auto& gpio = std::get<GpioInvocation>(*invocation);
    return gpio_command(gpio.dir, gpio.args);
}
