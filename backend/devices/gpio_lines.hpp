#pragma once
// The eight digital I/O lines: six outputs and the cycle-start and rejection-bin inputs.
#include <string>

#include "common/result.hpp"

namespace gpio_lines {

// Written to the page as [message, level, high].
struct GpioStatus {
    std::string message;  // always empty
    std::string level;    // "High" or "Low"
    bool high = false;
};

Result<GpioStatus> gpio(const std::string& cd, const std::string& ip, const std::string& pin);

}  // namespace gpio_lines
