// Progress lines on standard output: every one by default, repeats folded where the program asks.
#include <gtest/gtest.h>

#include <thread>

#include "common/diagnostics.hpp"

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// What the input polls print for each read of the cycle-start input.
void poll_lines(int reads, const char* level) {
    for (int i = 0; i < reads; ++i) {
        print_line("command G12R");
        print_line("pin 1");
        print_line(std::string("Pin1 status: ").append(level));
    }
}

}  // namespace

TEST(ProgressLines, EveryLineIsPrintedUnlessTheProgramFoldsRepeats) {
    CaptureStdout();
    poll_lines(2, "Low");
    EXPECT_EQ(GetCapturedStdout(), "command G12R\npin 1\nPin1 status: Low\ncommand G12R\npin 1\nPin1 status: Low\n");
}

// A hundred reads in a burst print their lines once; a new line at once; error lines all; after
// the repeat time the lines show again, after the count of those left out.
TEST(ProgressLines, RepeatsAreFoldedAndCountedButErrorsNever) {
    fold_repeated_lines(200ms, 400ms);
    CaptureStdout();
    CaptureStderr();
    poll_lines(100, "Low");
    print_error_line("Report lost: the disk is full: [\"P\"]");
    print_error_line("Report lost: the disk is full: [\"P\"]");
    print_line("Pin1 status: High");
    std::this_thread::sleep_for(450ms);
    poll_lines(1, "Low");
    EXPECT_EQ(GetCapturedStderr(), "Report lost: the disk is full: [\"P\"]\nReport lost: the disk is full: [\"P\"]\n");
    EXPECT_EQ(GetCapturedStdout(),
              "command G12R\npin 1\nPin1 status: Low\n"
              "Pin1 status: High\n"
              "(297 repeated progress lines left out)\n"
              "command G12R\npin 1\nPin1 status: Low\n");
}
