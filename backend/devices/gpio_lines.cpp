#include "devices/gpio_lines.hpp"
namespace gpio_lines {
Result<GpioStatus> gpio(const std::string&, const std::string&, const std::string&) { return fail("gpio is not built yet"); }

}  // namespace gpio_lines
