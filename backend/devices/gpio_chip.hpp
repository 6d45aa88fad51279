#pragma once
// The board's GPIO controller, through the libgpiod C++ bindings.
#include <memory>
#include <string>

#include "devices/gpio_controller.hpp"

namespace gpio_lines {

// `chip` is a chip's name ("gpiochip0"), path ("/dev/gpiochip0"), label or number, as libgpiod
// looks them up.
Result<std::unique_ptr<GpioController>> open_gpio_chip(const std::string& chip);

}  // namespace gpio_lines
