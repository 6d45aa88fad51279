// Every page runs its scripts without an uncaught error or unhandled rejection, and loads
// nothing from outside the carried files.
#include <gtest/gtest.h>

#include "support/test_db.hpp"
#include "ui/harness.hpp"

class EveryPage : public ::testing::TestWithParam<const char*> {
protected:
    // Runs once for every page of the suite: the Admin login means each page starts with a known
    // role.
    static void SetUpTestSuite() {
        test_db::reset_database();
        test_db::run("UPDATE user_logged SET username = 'ann', role = 'Admin'");
    }
};

TEST_P(EveryPage, RunsCleanlyFromCarriedFilesOnly) {
    PageHarness page;
    page.open(GetParam());
    page.pump(1500ms);  // start-up calls answered, first timers run
    // Each console line is checked, so every uncaught error or unhandled rejection is reported on
    // its own.
    for (const std::string& line : page.console()) {
        EXPECT_FALSE(line.starts_with("uncaught:")) << line;
        EXPECT_FALSE(line.starts_with("unhandled rejection:")) << line;
    }
    auto outside = page.eval(R"JS(
        const urls = performance.getEntriesByType("resource").map((e) => e.name);
        for (const el of document.querySelectorAll("[src], link[href]")) urls.push(el.src || el.href);
        return urls.filter((u) => u && !u.startsWith("station://"));)JS");
    EXPECT_EQ(outside, nlohmann::json::array()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryPage,
                         ::testing::Values("index.html", "dashboard.html", "run_page.html", "setting_page.html",
                                           "partname.html", "part_table.html", "user_register_page.html",
                                           "user_table.html", "report.html"),
                         [](const auto& info) {
                             // The test name is the file name up to its first dot: "run_page.html"
                             // gives "run_page".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });
