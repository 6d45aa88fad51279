// The system test's conversation with its driver (box.hpp) without a guest: a stand-in for
// tests/system/box runs "ssh" commands on this machine, and a stand-in driver answers, stays
// silent or ends, as a driver in a guest can.
#include "box.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/cell_sim.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A box whose guest is this machine and whose driver is DRIVER below.
class BoxConversation : public testing::Test {
protected:
    BoxConversation() {
        write_script(dir_.path() / "box", R"(#!/bin/sh
action=$1; shift 2
case $action in
  ssh) case $1 in
         *station-box-driver) exec sh "$(dirname "$0")/driver" ;;
         *) exec sh -c "$1" ;;
       esac ;;
  *) exit 0 ;;
esac
)");
        write_script(dir_.path() / "driver", R"(while read -r line; do
  case $line in
    "invoke good"*) echo '{"ok":[1,"two"]}' ;;
    "invoke bad"*) echo '{"error":"Unknown command: bad"}' ;;
    "two lines") echo '{"n":1}'; echo '{"n":2}' ;;
    silent) ;;
    die) echo "first words" >&2; echo "last words" >&2; exit 3 ;;
  esac
done
)");
    }

    static void write_script(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }

    cell_sim::TempDir dir_{"box-test"};
    box::Box box_{dir_.path() / "box", dir_.path(), dir_.path(), dir_.path()};
};

TEST_F(BoxConversation, AnswersComeInOrderAndACommandsErrorIsItsText) {
    box::Driver driver(box_, "A=1");
    EXPECT_EQ(driver.invoke("good").value(), box::Json::parse(R"([1,"two"])"));
    EXPECT_EQ(driver.invoke("bad").error(), R"(bad: "Unknown command: bad")");
    driver.send("two lines");
    EXPECT_EQ(driver.answer(5s).value(), R"({"n":1})");
    EXPECT_EQ(driver.ask("silent", 5s).value(), box::Json::parse(R"({"n":2})"));
}

TEST_F(BoxConversation, ASilentDriverIsAnErrorAtTheLimitAndItsLaterAnswersStillCome) {
    box::Driver driver(box_, "A=1");
    auto answer = driver.ask("silent", 200ms);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(box::Driver::timed_out(answer.error())) << answer.error();
    EXPECT_EQ(driver.invoke("good").value(), box::Json::parse(R"([1,"two"])"));
}

TEST_F(BoxConversation, ADriverThatEndsIsToldWithItsExitStatusAndLastErrorLines) {
    box::Driver driver(box_, "A=1");
    auto answer = driver.ask("die", 5s);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(box::Driver::timed_out(answer.error()));
    EXPECT_EQ(answer.error(), "the driver ended (exit status 3); its last error lines: first words|last words|");
    // Every later request meets the same end at once, not a wait.
    EXPECT_FALSE(driver.invoke("good"));
    EXPECT_TRUE(driver.rest(5s).empty());
}

TEST_F(BoxConversation, AGuestCommandGivesItsOutputOrItsExitStatusWithIt) {
    EXPECT_EQ(box_.ssh("printf 'a\\nb\\n\\n'").value(), "a\nb");
    EXPECT_EQ(box_.ssh("cat", {.input = "given\n"}).value(), "given");
    auto failed = box_.ssh("echo why; exit 4");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "box ssh echo why; exit 4: exit status 4, output: why");
}

}  // namespace
