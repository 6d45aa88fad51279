// gpio over the simulated controller: codes, pins, outputs, reads, the buzzer pulse and line locks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "devices/gpio_lines.hpp"
#include "devices/gpio_sim_cell.hpp"

using gpio_lines::gpio;
using gpio_lines::GpioStatus;

namespace {

// One cell for the whole program, built on the first call and kept until exit, because the GPIO
// lines are claimed once per process. Every test here therefore shares the same line files and the
// same write counts, and SetUp has to reset them.
GpioSimCell& cell() {
    static GpioSimCell shared;
    return shared;
}

// [message, level, high] or the error text, in one comparable text.
std::string outcome(const Result<GpioStatus>& result) {
    // Flattens a result into one string, so a failed EXPECT_EQ shows both sides whole. The "error:
    // " prefix keeps an error text from ever equalling a status.
    if (!result) return "error: " + result.error();
    return "[\"" + result->message + "\", \"" + result->level + "\", " + (result->high ? "true" : "false") + "]";
}

class Gpio : public testing::Test {
protected:
    void SetUp() override {
        // Builds the cell before the first gpio call of the program, so the lines are claimed on
        // this cell's folder.
        cell();
        // Start from known levels: outputs low, inputs not driven.
        for (const char* pin : {"1", "2", "3", "4", "5", "6"}) ASSERT_TRUE(gpio(cell().lines(), "G12OFF", "127.0.0.1", pin));
        // With input files 23 and 24 gone, pins 1 and 2 read "Low", as the first two CodesAndPins
        // cases expect. A level driven in an earlier test would otherwise carry over.
        fs::remove(cell().gpio / "23");
        fs::remove(cell().gpio / "24");
        // Drains the six writes made by the OFF loop, so each test's first writes() call counts
        // only its own writes.
        cell().writes();
    }
};

}  // namespace

TEST_F(Gpio, CodesAndPins) {
    const struct {
        const char* cd;
        const char* pin;
        const char* outcome;
        unsigned line;       // the output line the call drives, 0 for none
        const char* content; // that line's file afterwards
    } cases[] = {
        {"G12R", "1", "[\"\", \"Low\", false]", 0, ""},
        {"G12R", "2", "[\"\", \"Low\", false]", 0, ""},
        {"G12R", "3", "error: Invalid pin number!", 0, ""},
        {"G12R", "0", "error: Invalid pin number!", 0, ""},
        {"G12ON", "1", "[\"\", \"High\", true]", 10, "1\n"},
        {"G12OFF", "1", "[\"\", \"Low\", true]", 10, "0\n"},
        {"G12OFF", "1", "[\"\", \"Low\", true]", 10, "0\n"},
        {"G12ON", "+2", "[\"\", \"High\", true]", 11, "1\n"},
        {"G12ON", "003", "[\"\", \"High\", true]", 16, "1\n"},
        {"G12ON", "4", "[\"\", \"High\", true]", 5, "1\n"},
        {"G12ON", "5", "[\"\", \"High\", true]", 1, "1\n"},
        {"G12ON", "6", "[\"\", \"High\", true]", 4, "1\n"},
        {"G12ON", "7", "error: Invalid pin number!", 0, ""},
        {"G12ON", "0", "error: Invalid pin number!", 0, ""},
        {"G12ON", "65535", "error: Invalid pin number!", 0, ""},
        {"G12ON", "65536", "error: Invalid pin number!", 0, ""},
        {"G12ON", "", "error: Invalid pin number!", 0, ""},
        {"G12ON", " 1", "error: Invalid pin number!", 0, ""},
        {"G12ON", "a", "error: Invalid pin number!", 0, ""},
        {"g12on", "1", "[\"\", \"Low\", false]", 0, ""},  // not an output code: reads INPUT_PIN1
        {"G12ON ", "2", "[\"\", \"Low\", false]", 0, ""},
        {"", "1", "[\"\", \"Low\", false]", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("cd \"") + c.cd + "\", pin \"" + c.pin + "\"");
        EXPECT_EQ(outcome(gpio(cell().lines(), c.cd, "127.0.0.1", c.pin)), c.outcome);
        // A zero settle drains once and returns, so only events already queued count. The check
        // expects gpio to have replaced the file before it returns.
        auto written = cell().writes(std::chrono::milliseconds(0));
        if (c.line == 0) {
            EXPECT_TRUE(written.empty()) << "a line was written";
        } else {
            EXPECT_EQ(cell().content(c.line), c.content);
            EXPECT_EQ(written, (std::map<std::string, int>{{std::to_string(c.line), 1}}));
        }
    }
}

TEST_F(Gpio, PrintsItsLinesInOrder) {
    const struct {
        const char* cd;
        const char* pin;
        const char* printed;
    } cases[] = {
        {"G12ON", "+01", "command G12ON\nIP 127.0.0.1\npin +01\nConverted pin number.... 1\nInside G12ON\n"},
        {"G12OFF", "1", "command G12OFF\nIP 127.0.0.1\npin 1\nConverted pin number.... 1\nInside G12OFF\n"},
        {"buzon", "1", "command buzon\nIP 127.0.0.1\npin 1\nConverted pin number.... 1\nInside Buz On\n"},
        {"G12R", "2", "command G12R\nIP 127.0.0.1\npin 2\nConverted pin number.... 2\nPin1 status: Low\n"},
        {"G12R", "9", "command G12R\nIP 127.0.0.1\npin 9\nConverted pin number.... 9\n"},
        {"G12R", "x", "command G12R\nIP 127.0.0.1\npin x\n"},
    };
    // Each case checks the whole trace, including where it stops. "9" passes conversion but prints
    // no status line, and "x" stops before "Converted pin number".
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        (void)gpio(cell().lines(), c.cd, "127.0.0.1", c.pin);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST_F(Gpio, ReadFollowsTheLevelAnotherProcessSets) {
    cell().drive_from_outside(23, true);
    EXPECT_EQ(outcome(gpio(cell().lines(), "G12R", "127.0.0.1", "1")), "[\"\", \"High\", true]");
    EXPECT_EQ(outcome(gpio(cell().lines(), "G12R", "127.0.0.1", "2")), "[\"\", \"Low\", false]");
    cell().drive_from_outside(24, true);
    cell().drive_from_outside(23, false);
    EXPECT_EQ(outcome(gpio(cell().lines(), "G12R", "127.0.0.1", "1")), "[\"\", \"Low\", false]");
    EXPECT_EQ(outcome(gpio(cell().lines(), "G12R", "127.0.0.1", "2")), "[\"\", \"High\", true]");
}

TEST_F(Gpio, BadContentInAnInputFileIsAnErrorNotALevel) {
    cell().write_raw(23, "high");
    auto result = gpio(cell().lines(), "G12R", "127.0.0.1", "1");
    ASSERT_FALSE(result);
    // rfind(..., 0) can match only at position 0, so this is a starts-with test. The text after
    // the colon is left open.
    EXPECT_EQ(result.error().rfind("Cannot read GPIO line 23 on simulated GPIO folder " + cell().gpio.string() + ": ", 0),
              0u)
        << result.error();
}

TEST_F(Gpio, BuzonPulsesTheLineAndLeavesItLow) {
    const auto start = std::chrono::steady_clock::now();
    auto pulse = std::async(std::launch::async, [] { return gpio(cell().lines(), "buzon", "127.0.0.1", "6"); });
    ASSERT_TRUE(cell().wait_for_write(4, std::chrono::seconds(5)));
    EXPECT_EQ(cell().content(4), "1\n");  // high for the 40 ms of the pulse
    EXPECT_EQ(outcome(pulse.get()), "[\"\", \"High\", true]");
    // The call returns only after the pulse, so at least 40 ms have passed since start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(cell().content(4), "0\n");
}

TEST_F(Gpio, BuzonHoldsItsLineUntilThePulseEnds) {
    auto pulse = std::async(std::launch::async, [] { return gpio(cell().lines(), "buzon", "127.0.0.1", "6"); });
    ASSERT_TRUE(cell().wait_for_write(4, std::chrono::seconds(5)));  // the pulse went high
    // Arrives mid-pulse: it waits for the pulse, so the line ends high, not low.
    EXPECT_EQ(outcome(gpio(cell().lines(), "G12ON", "127.0.0.1", "6")), "[\"\", \"High\", true]");
    EXPECT_EQ(outcome(pulse.get()), "[\"\", \"High\", true]");
    EXPECT_EQ(cell().content(4), "1\n");
}
