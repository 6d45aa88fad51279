/*
 * Parses a pin number text into a 16-bit value.
 */
#include <charconv>

#include "devices/gpio_lines.hpp"

namespace gpio_lines {

std::optional<std::uint16_t> parse_pin(std::string_view pin) {
    if (pin.starts_with('+')) pin.remove_prefix(1);
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(pin.data(), pin.data() + pin.size(), number);
    // "70000" overflows and "12a" stops early; both fail.
    if (pin.empty() || error != std::errc() || end != pin.data() + pin.size()) return std::nullopt;
    return number;
}

}  // namespace gpio_lines
