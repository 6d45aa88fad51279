// The virtual cell of `./station run` does what its banner says: on the demo data, the printed
// cycle-start command starts a cycle of the part the operator picked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

namespace {

// Runs `command` with the shell to its end: its exit status and standard output.
std::pair<int, std::string> output_of(const std::string& command) {
    const test_program::Outcome ran = test_program::run(command);
    return {ran.status, ran.output};
}

// The rest of the banner line that starts with `label`, without the blanks before it.
std::string banner_command(const std::string& banner, const std::string& label) {
    const auto at = banner.find(label);
    if (at == std::string::npos) return "";
    const auto start = banner.find_first_not_of(' ', at + label.size());
    return banner.substr(start, banner.find('\n', start) - start);
}

}  // namespace

class DemoCell : public CellPageSuite {
protected:
    static void SetUpTestSuite() {
        start_cell({"--programs", "TVR-100,TVR-200,TVR-300", "--test-ms", "100", "--gap-ms", "30"});
    }

    // Runs `command` with the shell while the window goes on answering the page (a pulse must
    // be seen by the page's polling while it lasts): its exit status.
    static int run_alongside(const std::string& command) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) page->pump(10ms);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(DemoCell, TheBannersCycleStartCommandStartsACycleOnTheDemoData) {
    test_db::reset_database();
    const auto [seeded, seed_output] = output_of(STATION_DB " seed-demo --cell " + cell->dir().string() + " 2>&1");
    ASSERT_EQ(seeded, 0) << seed_output;
    const auto [shown, banner] =
        output_of(SOURCE_DIR "/tools/demo-banner " BUILD_DIR " " + cell->dir().string() + " TVR-100 TVR-200 TVR-300");
    ASSERT_EQ(shown, 0) << banner;
    const std::string press = banner_command(banner, "Press the cycle-start input:");
    EXPECT_EQ(press, CELL_SIM " gpio --dir " + cell->dir().string() + " pulse 23 200") << banner;

    // The demo operator logs in and picks a part, as the banner's users and parts say.
    page->open("index.html");
    page->eval("$('#username').val('operator'); $('#password').val('oper-1234'); $('#loginButton').click();");
    ASSERT_TRUE(arrives_at("run_page.html"));
    ASSERT_TRUE(page->wait_for("$('#partNames li').length === 3", 10s)) << "start-up did not finish";
    select_part("TVR-100");
    page->pump(300ms);
    EXPECT_EQ(page->eval("return $('#testLog .log-line').length;"), 0);

    ASSERT_EQ(run_alongside(press), 0) << press;
    EXPECT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s)) << "the pulse started no cycle";
    const auto sent = cell->tester_lines();
    EXPECT_NE(std::find(sent.begin(), sent.end(), ":KEY TEST\\r\\n"), sent.end());
}
