#include "devices/gpio_lines.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/diagnostics.hpp"
#include "devices/gpio_controller.hpp"

namespace gpio_lines {

namespace {

// One of the eight lines: claimed by the first call that gets a pin number, then kept for the
// life of the process. Every action on the line holds its lock.
struct ClaimedLine {
    ClaimedLine(unsigned number, bool output) : number(number), output(output) {}
    const unsigned number;  // GPIO number of the board's controller
    const bool output;
    std::mutex lock;
    std::unique_ptr<GpioLine> handle;  // set once while claiming, never changed afterwards
};

std::unique_ptr<GpioController> GPIO_INSTANCE;
ClaimedLine OUTPUT_PIN1{10, true};
ClaimedLine OUTPUT_PIN2{11, true};
ClaimedLine OUTPUT_PIN3{16, true};
ClaimedLine OUTPUT_PIN4{5, true};
ClaimedLine OUTPUT_PIN5{1, true};
ClaimedLine OUTPUT_PIN6{4, true};
ClaimedLine INPUT_PIN1{23, false};
ClaimedLine INPUT_PIN2{24, false};

ClaimedLine* const claiming_order[] = {&OUTPUT_PIN1, &OUTPUT_PIN2, &OUTPUT_PIN3, &OUTPUT_PIN4,
                                       &OUTPUT_PIN5, &OUTPUT_PIN6, &INPUT_PIN1,  &INPUT_PIN2};
ClaimedLine* const outputs[] = {&OUTPUT_PIN1, &OUTPUT_PIN2, &OUTPUT_PIN3, &OUTPUT_PIN4, &OUTPUT_PIN5, &OUTPUT_PIN6};
ClaimedLine* const inputs[] = {&INPUT_PIN1, &INPUT_PIN2};

// Guards the claiming: callers that arrive while the lines are being claimed wait, then use them.
std::mutex claiming;
std::atomic<bool> all_claimed = false;

const std::string invalid_pin = "Invalid pin number!";

// The output command codes, compared exactly.
struct OutputCommand {
    std::string_view code;
    enum { drive_high, drive_low, pulse } action;
    const char* printed;
};
constexpr OutputCommand output_commands[] = {
    {"G12ON", OutputCommand::drive_high, "Inside G12ON"},
    {"G12OFF", OutputCommand::drive_low, "Inside G12OFF"},
    {"buzon", OutputCommand::pulse, "Inside Buz On"},  // drives the buzzer for one short beep
};
constexpr auto pulse_length = std::chrono::milliseconds(40);


// Opens the controller and claims every line not yet claimed, in order. A failure leaves what
// was claimed so far in place, and the next call carries on from there.
Result<void> claim_all_lines() {
    if (all_claimed.load(std::memory_order_acquire)) return {};
    std::lock_guard guard(claiming);
    if (all_claimed.load(std::memory_order_relaxed)) return {};
    if (!GPIO_INSTANCE) {
        auto controller = open_gpio_controller();
        if (!controller) return fail(controller.error());
        GPIO_INSTANCE = std::move(*controller);
    }
    for (ClaimedLine* line : claiming_order) {
        if (line->handle) continue;
        auto handle = line->output ? GPIO_INSTANCE->claim_output_low(line->number)
                                   : GPIO_INSTANCE->claim_input_pull_down(line->number);
        if (!handle) return fail(handle.error());
        line->handle = std::move(*handle);
    }
    all_claimed.store(true, std::memory_order_release);
    return {};
}

const OutputCommand* find_output_command(const std::string& cd) {
    for (const OutputCommand& command : output_commands)
        if (command.code == cd) return &command;
    return nullptr;
}

Result<GpioStatus> run_output_command(const OutputCommand& command, std::uint16_t pin) {
    if (pin < 1 || pin > std::size(outputs)) return fail(invalid_pin);
    ClaimedLine& line = *outputs[pin - 1];
    std::lock_guard guard(line.lock);
    const bool high = command.action != OutputCommand::drive_low;
    if (auto driven = line.handle->drive(high); !driven) return fail(driven.error());
    if (command.action == OutputCommand::pulse) {
        std::this_thread::sleep_for(pulse_length);
        if (auto released = line.handle->drive(false); !released) return fail(released.error());
    }
    print_line(command.printed);
    return GpioStatus{"", high ? "High" : "Low", true};
}

Result<GpioStatus> read_input(std::uint16_t pin) {
    if (pin < 1 || pin > std::size(inputs)) return fail(invalid_pin);
    ClaimedLine& line = *inputs[pin - 1];
    std::lock_guard guard(line.lock);
    auto high = line.handle->read();
    if (!high) return fail(high.error());
    GpioStatus status{"", *high ? "High" : "Low", *high};
    print_line("Pin1 status: " + status.level);
    return status;
}

}  // namespace

Result<GpioStatus> gpio(const std::string& cd, const std::string& ip, const std::string& pin) {
    print_line("command " + cd);
    print_line("IP " + ip);
    print_line("pin " + pin);
    const auto number = parse_pin(pin);
    if (!number) return fail(invalid_pin);
    print_line("Converted pin number.... " + std::to_string(*number));
    if (auto claimed = claim_all_lines(); !claimed) return fail(claimed.error());
    if (const OutputCommand* command = find_output_command(cd)) return run_output_command(*command, *number);
    return read_input(*number);
}

}  // namespace gpio_lines
