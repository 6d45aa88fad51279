// The pin text of the gpio command: an unsigned 16-bit decimal number.
#include <optional>
#include <string_view>

#include "checks.hpp"
#include "devices/gpio_lines.hpp"

// The whole input is the pin text, and parse_pin must agree with fuzz::pin_number on acceptance
// and value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pin = gpio_lines::parse_pin(text);
    const auto expected = fuzz::pin_number(text);
    // If only parse_pin accepts, as with "+" alone, the message says a non-number was taken.
    fuzz::require(pin.has_value() == expected.has_value(), pin ? "a pin text that is no pin number was taken"
                                                                : "a pin number was refused", text);
    // Both accepted here, so "007" must give 7.
    if (pin) fuzz::require(*pin == *expected, "the pin number is the text's value", text);
    return 0;
}
