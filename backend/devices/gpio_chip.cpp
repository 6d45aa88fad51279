/*
 * Drives and reads the station's lines on a real GPIO chip through libgpiod. open_gpio_chip opens
 * the chip and wraps it in a Chip; each claim asks libgpiod for one line, requests it as an output
 * or a pulled-down input, and hands it to a ChipLine, which drives or reads it until destroyed.
 * Exceptions from libgpiod are caught in every method; in open, claim, drive and read they become
 * a failed Result with text from controller_error or line_error.
 */
#include "devices/gpio_chip.hpp"

#include <gpiod.hpp>

#include <exception>
#include <system_error>

namespace gpio_lines {

namespace {

// Label the kernel records as the holder of every line this program requests.
constexpr const char* consumer = "tavriner_vurovi";

// libgpiod reports failures as exceptions; a std::system_error carries the system's reason.
std::string reason_of(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
    return error.what();
}

class ChipLine final : public GpioLine {
public:
    ChipLine(gpiod::line line, std::string controller) : line_(std::move(line)), controller_(std::move(controller)) {}
    ~ChipLine() override {
        try {
            line_.release();
        } catch (const std::exception&) {
            // Closing the chip releases it anyway.
        }
    }

    Result<void> drive(bool high) override {
        try {
            line_.set_value(high ? 1 : 0);
            return {};
        } catch (const std::exception& error) {
            // The line's offset on the chip names it, which is the same number claim passed to
            // get_line.
            return fail(line_error("drive", line_.offset(), controller_, reason_of(error)));
        }
    }

    Result<bool> read() override {
        try {
            return line_.get_value() != 0;
        } catch (const std::exception& error) {
            return fail(line_error("read", line_.offset(), controller_, reason_of(error)));
        }
    }

private:
    gpiod::line line_;
    std::string controller_;
};

class Chip final : public GpioController {
public:
    Chip(gpiod::chip chip, std::string controller) : chip_(std::move(chip)), controller_(std::move(controller)) {}

    Result<std::unique_ptr<GpioLine>> claim_output_low(unsigned number) override {
        // Requesting an output with a default value of 0 drives the line low as it becomes an output.
        return claim(number, {consumer, gpiod::line_request::DIRECTION_OUTPUT, 0});
    }

    Result<std::unique_ptr<GpioLine>> claim_input_pull_down(unsigned number) override {
        return claim(number,
                     {consumer, gpiod::line_request::DIRECTION_INPUT, gpiod::line_request::FLAG_BIAS_PULL_DOWN});
    }

private:
    Result<std::unique_ptr<GpioLine>> claim(unsigned number, const gpiod::line_request& request) {
        try {
            gpiod::line line = chip_.get_line(number);
            // The second argument is the default value 0, so an output starts low; the request
            // throws when it cannot be granted, for example when the line is busy.
            line.request(request, 0);
            return std::make_unique<ChipLine>(std::move(line), controller_);
        } catch (const std::exception& error) {
            return fail(line_error("claim", number, controller_, reason_of(error)));
        }
    }

    gpiod::chip chip_;
    std::string controller_;
};

}  // namespace

Result<std::unique_ptr<GpioController>> open_gpio_chip(const std::string& chip) {
    const std::string controller = "GPIO chip " + chip;
    try {
        // A failed open throws, and the result is the text "Cannot open GPIO chip <chip>:
        // <reason>".
        return std::make_unique<Chip>(gpiod::chip(chip, gpiod::chip::OPEN_LOOKUP), controller);
    } catch (const std::exception& error) {
        return fail(controller_error(controller, reason_of(error)));
    }
}

}  // namespace gpio_lines
