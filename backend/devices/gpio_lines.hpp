#pragma once
// The eight digital I/O lines: six outputs and the cycle-start and rejection-bin inputs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/settings_file.hpp"

namespace gpio_lines {

// Written to the page as [message, level, high].
struct GpioStatus {
    std::string message;  // always empty
    std::string level;    // "High" or "Low"
    bool high = false;
};

class GpioController;
class GpioLine;

// The station's eight lines on the controller the settings name: claimed by the first command
// that gets a pin number, then kept until the object goes (the end of the station), when they are
// released in the reverse order. Every action on a line holds that line's lock.
class Lines {
public:
    explicit Lines(const StationSettings& settings);
    ~Lines();
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

private:
    friend Result<GpioStatus> gpio(Lines& lines, const std::string& cd, const std::string& ip, const std::string& pin);
    struct Line;
    Result<void> claim_all();
    Line& output(std::size_t index);
    Line& input(std::size_t index);

    const StationSettings& settings_;
    std::mutex claiming_;  // callers that arrive while the lines are being claimed wait, then use them
    std::atomic<bool> all_claimed_ = false;
    std::unique_ptr<GpioController> controller_;
    std::vector<std::unique_ptr<Line>> lines_;  // the six outputs, then the two inputs, in claiming order
};

Result<GpioStatus> gpio(Lines& lines, const std::string& cd, const std::string& ip, const std::string& pin);

// `pin` as an unsigned 16-bit decimal number: digits only after an optional leading "+",
// leading zeros allowed, no spaces, at most 65535.
std::optional<std::uint16_t> parse_pin(std::string_view pin);

}  // namespace gpio_lines
