#pragma once
// The eight digital I/O lines: six outputs and the cycle-start and rejection-bin inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace gpio_lines {

// Written to the page as [message, level, high].
struct GpioStatus {
    std::string message;  // always empty
    std::string level;    // "High" or "Low"
    bool high = false;
};

Result<GpioStatus> gpio(const std::string& cd, const std::string& ip, const std::string& pin);

// `pin` as an unsigned 16-bit decimal number: digits only after an optional leading "+",
// leading zeros allowed, no spaces, at most 65535.
std::optional<std::uint16_t> parse_pin(std::string_view pin);

}  // namespace gpio_lines
