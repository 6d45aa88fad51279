// The fuzz build's stand-in for the board's GPIO chip, whose code needs libgpiod's C++ bindings
// (built against libstdc++). No target may reach a GPIO line: reaching this ends the run.
#include <cstdio>
#include <cstdlib>

#include "devices/gpio_chip.hpp"

namespace gpio_lines {

Result<std::unique_ptr<GpioController>> open_gpio_chip(const std::string& chip) {
    std::fprintf(stderr, "\nbroken: a fuzz target reached the GPIO chip %s\n", chip.c_str());
    std::abort();
}

}  // namespace gpio_lines
