#include "devices/gpio_lines.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/diagnostics.hpp"
#include "devices/gpio_controller.hpp"

namespace gpio_lines {

// One of the eight lines. `handle` is set once while claiming, never changed afterwards.
struct Lines::Line {
    Line(unsigned number, bool output) : number(number), output(output) {}
    const unsigned number;  // GPIO number of the board's controller
    const bool output;
    std::mutex lock;
    std::unique_ptr<GpioLine> handle;
};

namespace {

// The GPIO numbers of the six outputs and the two inputs (cycle start, rejection bin).
constexpr unsigned kOutputNumbers[] = {10, 11, 16, 5, 1, 4};
constexpr unsigned kInputNumbers[] = {23, 24};
constexpr std::size_t kOutputs = std::size(kOutputNumbers), kInputs = std::size(kInputNumbers);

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

const OutputCommand* find_output_command(const std::string& cd) {
    for (const OutputCommand& command : output_commands)
        if (command.code == cd) return &command;
    return nullptr;
}

template <class Line>
Result<GpioStatus> run_output_command(const OutputCommand& command, Line& line) {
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

template <class Line>
Result<GpioStatus> read_input(Line& line) {
    std::lock_guard guard(line.lock);
    auto high = line.handle->read();
    if (!high) return fail(high.error());
    GpioStatus status{"", *high ? "High" : "Low", *high};
    print_line("Pin1 status: " + status.level);
    return status;
}

}  // namespace

Lines::Lines(const StationSettings& settings) : settings_(settings) {
    for (unsigned number : kOutputNumbers) lines_.push_back(std::make_unique<Line>(number, true));
    for (unsigned number : kInputNumbers) lines_.push_back(std::make_unique<Line>(number, false));
}

// The lines go before their controller, the last claimed first.
Lines::~Lines() {
    while (!lines_.empty()) lines_.pop_back();
}

Lines::Line& Lines::output(std::size_t index) { return *lines_[index]; }
Lines::Line& Lines::input(std::size_t index) { return *lines_[kOutputs + index]; }

// Opens the controller and claims every line not yet claimed, in order. A failure leaves what
// was claimed so far in place, and the next call carries on from there.
Result<void> Lines::claim_all() {
    if (all_claimed_.load(std::memory_order_acquire)) return {};
    std::lock_guard guard(claiming_);
    if (all_claimed_.load(std::memory_order_relaxed)) return {};
    if (!controller_) {
        auto controller = open_gpio_controller(settings_);
        if (!controller) return fail(controller.error());
        controller_ = std::move(*controller);
    }
    for (auto& line : lines_) {
        if (line->handle) continue;
        auto handle = line->output ? controller_->claim_output_low(line->number)
                                   : controller_->claim_input_pull_down(line->number);
        if (!handle) return fail(handle.error());
        line->handle = std::move(*handle);
    }
    all_claimed_.store(true, std::memory_order_release);
    return {};
}

Result<GpioStatus> gpio(Lines& lines, const std::string& cd, const std::string& ip, const std::string& pin) {
    print_line("command " + cd);
    print_line("IP " + ip);
    print_line("pin " + pin);
    const auto number = parse_pin(pin);
    if (!number) return fail(invalid_pin);
    print_line("Converted pin number.... " + std::to_string(*number));
    if (auto claimed = lines.claim_all(); !claimed) return fail(claimed.error());
    if (const OutputCommand* command = find_output_command(cd)) {
        if (*number < 1 || *number > kOutputs) return fail(invalid_pin);
        return run_output_command(*command, lines.output(*number - 1));
    }
    if (*number < 1 || *number > kInputs) return fail(invalid_pin);
    return read_input(lines.input(*number - 1));
}

}  // namespace gpio_lines
