// The one-time claiming of the GPIO lines, in a process of its own (the lines are claimed once per
// process): failures leave the process running and are tried again, and concurrent first calls
// claim every line once.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "devices/gpio_lines.hpp"
#include "devices/gpio_sim_cell.hpp"

using gpio_lines::gpio;

namespace {

// The error text of a call, or "succeeded".
std::string error_of(const Result<gpio_lines::GpioStatus>& result) { return result ? "succeeded" : result.error(); }

// Runs `count` calls at once and returns their outcomes ("High", "Low" or the error text).
std::vector<std::string> at_once(gpio_lines::Lines& lines, int count, const char* cd, const char* pin) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back(std::async(std::launch::async, [=, &lines] {
            start.wait();
            auto result = gpio(lines, cd, "127.0.0.1", pin);
            return result ? result->level : error_of(result);
        }));
    go.set_value();
    std::vector<std::string> outcomes;
    for (auto& call : calls) outcomes.push_back(call.get());
    return outcomes;
}

}  // namespace

TEST(GpioClaim, FailuresAreReportedAndRetriedAndConcurrentCallsClaimOnce) {
    GpioSimCell cell(/*make_gpio_folder=*/false);
    const std::string folder = cell.gpio.string();

    // A pin that is no number fails before the controller is touched.
    EXPECT_EQ(error_of(gpio(cell.lines(), "G12R", "127.0.0.1", "x")), "Invalid pin number!");

    // No controller: every call says why, and nothing stays broken.
    for (const std::string& outcome : at_once(cell.lines(), 50, "G12R", "1"))
        EXPECT_EQ(outcome, "Cannot open simulated GPIO folder " + folder + ": No such file or directory");

    // The controller is there, but line 23 cannot be claimed. Fifty first calls claim each output once.
    cell.make_folder();
    cell.write_raw(23, "?");
    const std::string line_23_fails = "Cannot claim GPIO line 23 on simulated GPIO folder " + folder +
                                      ": unexpected content in " + folder + "/23 (expected \"0\" or \"1\")";
    for (const std::string& outcome : at_once(cell.lines(), 50, "G12R", "1")) EXPECT_EQ(outcome, line_23_fails);
    const std::map<std::string, int> each_output_once{{"1", 1}, {"10", 1}, {"11", 1}, {"16", 1}, {"4", 1}, {"5", 1}};
    EXPECT_EQ(cell.writes(), each_output_once);
    for (unsigned line : {10, 11, 16, 5, 1, 4}) EXPECT_EQ(cell.content(line), "0\n") << line;

    // Nothing is driven while the lines cannot all be claimed.
    EXPECT_EQ(error_of(gpio(cell.lines(), "G12ON", "127.0.0.1", "2")), line_23_fails);
    EXPECT_EQ(cell.content(11), "0\n");

    // Line 23 becomes claimable: the next calls succeed and the outputs are not claimed again.
    cell.write_raw(23, "1");
    for (const std::string& outcome : at_once(cell.lines(), 50, "G12R", "1")) EXPECT_EQ(outcome, "High");
    EXPECT_EQ(error_of(gpio(cell.lines(), "G12ON", "127.0.0.1", "7")), "Invalid pin number!");
    EXPECT_EQ(cell.writes(), (std::map<std::string, int>{}));
}
