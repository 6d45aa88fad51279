#pragma once
// The GPIO controller behind the eight station lines: the board's chip (gpio_chip.hpp) or a
// simulated one whose lines are files in a folder (gpio_sim.hpp). Chosen in the settings file:
//
//   [gpio]
//   chip=gpiochip0          the board's chip by name or path (default: the first chip, gpiochip0)
//   simulated=/some/folder  the simulated controller instead
#include <memory>
#include <string>

#include "common/result.hpp"
#include "common/settings_file.hpp"

namespace gpio_lines {

// One claimed line. It stays claimed until the object is destroyed.
class GpioLine {
public:
    virtual ~GpioLine() = default;
    virtual Result<void> drive(bool high) = 0;
    virtual Result<bool> read() = 0;  // true when high
};

class GpioController {
public:
    virtual ~GpioController() = default;
    // Claims the line with this GPIO number, drives it low, then makes it an output.
    virtual Result<std::unique_ptr<GpioLine>> claim_output_low(unsigned number) = 0;
    // Claims the line with this GPIO number as an input with its pull-down resistor on.
    virtual Result<std::unique_ptr<GpioLine>> claim_input_pull_down(unsigned number) = 0;
};

// Opens the controller the settings file names.
Result<std::unique_ptr<GpioController>> open_gpio_controller(const StationSettings& settings);

// The error texts of every controller, e.g. "Cannot open GPIO chip gpiochip0: No such file or directory"
// and "Cannot claim GPIO line 10 on gpiochip0: Device or resource busy". `controller` names the
// controller as a person finds it ("GPIO chip gpiochip0", "simulated GPIO folder /tmp/gpio").
std::string controller_error(const std::string& controller, const std::string& reason);
std::string line_error(const std::string& action, unsigned number, const std::string& controller,
                       const std::string& reason);

}  // namespace gpio_lines
