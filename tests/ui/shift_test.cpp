// A short shift on the real window, end to end: logins through the login page, a part picked on
// the run page, cycles started by the Start button and by the cycle-start input, each PASS
// label read back from its printed image and scanned, FAILs and UNKNOWNs rejected by the
// rejection bin and, in an Operator's session, by a QC or Admin password typed at the station,
// one label that does not match. Afterwards the report table, the counters and the report page
// hold exactly the shift's cycles, nothing lost or doubled.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/cell_sim.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using cell_sim::cycle_start_line;
using cell_sim::rejection_bin_line;

}  // namespace

class Shift : public CellPageSuite {
protected:
    static void SetUpTestSuite() { start_cell({"--programs", "PARTA", "--test-ms", "150", "--gap-ms", "50"}); }

    static void log_in(const std::string& name, const std::string& password) {
        page->open("index.html");
        page->eval("$('#username').val(" + js(name) + "); $('#password').val(" + js(password) +
                   "); $('button:contains(Login)').click();");
        ASSERT_TRUE(arrives_at("dashboard.html")) << name << " was not let in";
    }

    static void log_out() {
        page->answer_confirms(true);
        ASSERT_TRUE(page->wait_for("!$('#logoutBtn').prop('disabled')", 10s));
        page->eval("$('#logoutBtn').click();");
        ASSERT_TRUE(arrives_at("index.html"));
    }

    enum class Start { button, input };
    // A password rejection is typed with the QC's password, a mismatched label's with the Admin's.
    enum class End { scan, mismatch, password, bin };

    // One cycle with the part selected: starts it, waits for the verdict, ends it as `end` says
    // and waits until its report is stored and the page is ready for the next one.
    void cycle(const std::string& verdict, Start start, End end) {
        SCOPED_TRACE("cycle " + std::to_string(stored + 1) + ": " + verdict);
        cell->force_verdicts({verdict});
        if (start == Start::button)
            page->eval("$('#startCycleBtn').click();");
        else
            cell->set_input(cycle_start_line, true);
        ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s)) << "no verdict was logged";
        cell->set_input(cycle_start_line, false);

        if (end == End::scan || end == End::mismatch) {
            ++labels;
            for (int i = 0; i < 500 && !fs::exists(cell->label_png(labels)); ++i) page->pump(20ms);
            const std::string code = cell_sim::decode_label(cell->label_png(labels)).content;
            ASSERT_FALSE(code.empty()) << "label " << labels << " did not read";
            ASSERT_EQ(code, page->eval("return $('#serialNo').val();")) << "label " << labels;
            ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
            scan(end == End::scan ? code : code.substr(1));
        }
        if (end == End::mismatch) {
            ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'WAITING FOR REJECTION'", 10s));
        }
        if (end == End::password || end == End::mismatch) {
            page->eval("$('#rejectBtn').click();");
            enter_password(end == End::password ? "qcpw" : "adminpw");
        }
        if (end == End::bin) {
            page->eval("$('#rejectBtn').click();");
            cell->set_input(rejection_bin_line, true);
        }
        ++stored;
        ASSERT_TRUE(wait_reports(stored));
        cell->set_input(rejection_bin_line, false);
        const bool pass = end == End::scan;
        expected.push_back({pass ? "PASS" : "FAIL", "PARTA", operator_name});
        (pass ? passes : fails) += 1;
        if (pass) {
            ASSERT_TRUE(page->wait_for("$('#passCount').text() === '" + std::to_string(passes) +
                                       "' && !$('#startCycleBtn').prop('disabled')", 10s));
        } else {
            ASSERT_TRUE(page->wait_for("$('#failCount').text() === '" + std::to_string(fails) +
                                       "' && $('#startCycleBtn').prop('disabled') && !$('#partName').prop('disabled')", 10s));
            page->pump(200ms);
            ASSERT_NO_FATAL_FAILURE(select_part("PARTA"));
        }
    }

    struct Cycle {
        std::string verdict;
        Start start;
        End end;
    };
    // The cycles in order; the first one that fails ends the test, so that its message is the
    // last thing the output shows.
    void cycles(const std::vector<Cycle>& list) {
        for (const Cycle& c : list) ASSERT_NO_FATAL_FAILURE(cycle(c.verdict, c.start, c.end));
    }

    // A failed shift says where the page and the tables stood, in a few lines.
    void TearDown() override {
        if (!HasFailure()) return;
        std::cout << "the shift stopped on " << page->current_page() << " after " << stored << " stored cycles\n"
                  << "page: " << page->eval("return ($('#processMessage').text() || '') + ' | log: ' + "
                                            "$('#testLog').text();").dump()
                  << "\nreports: " << nlohmann::json(test_db::rows("SELECT id, result, op_name FROM report_table ORDER BY id")).dump()
                  << "\ncounters: " << nlohmann::json(test_db::rows("SELECT pass_, fail_ FROM part_add")).dump() << std::endl;
    }

    std::size_t stored = 0;
    int labels = 0, passes = 0, fails = 0;
    std::string operator_name;
    Rows expected;
};

TEST_F(Shift, EveryCycleIsStoredOnceInOrderAndCounted) {
    set_up_station(true);
    test_db::run("UPDATE rejection_setting SET password = 'false', rejection_bin = 'true'");
    register_staff();
    invoke("add_part", {{"tavrinPartName", "PARTA"}, {"partNo", "P1"}, {"wo", "W3"}, {"fc", "F2"}, {"cableId", "C9"},
                        {"dayTarget", 100}, {"printType", "Data Matrix"}});

    // The first half of the shift: Ada, an Admin, with the rejection bin.
    ASSERT_NO_FATAL_FAILURE(log_in("ada", "adminpw"));
    operator_name = "ada";
    ASSERT_NO_FATAL_FAILURE(open_run_page(1));
    ASSERT_NO_FATAL_FAILURE(select_part("PARTA"));
    ASSERT_NO_FATAL_FAILURE(cycles({
        {"FAIL", Start::button, End::bin},
        {"PASS", Start::button, End::scan},
        {"UNKNOWN", Start::input, End::bin},
        {"PASS", Start::input, End::scan},
        {"FAIL", Start::input, End::bin},
        {"PASS", Start::button, End::scan},
        {"PASS", Start::input, End::scan},
    }));
    ASSERT_NO_FATAL_FAILURE(log_out());

    // The second half: Otto, an Operator, with password rejections (a setting the run page reads
    // as it opens): a QC or an Admin types their password to clear his failed cycles.
    test_db::run("UPDATE rejection_setting SET password = 'true', rejection_bin = 'false'");
    ASSERT_NO_FATAL_FAILURE(log_in("otto", "operatorpw"));
    // The dashboard sends an Operator on to the run page by itself: opening it again before that
    // load has begun would race with it.
    ASSERT_TRUE(arrives_at("run_page.html"));
    operator_name = "otto";
    ASSERT_NO_FATAL_FAILURE(open_run_page(1));
    ASSERT_NO_FATAL_FAILURE(select_part("PARTA"));
    ASSERT_NO_FATAL_FAILURE(cycles({
        {"PASS", Start::button, End::scan},
        {"FAIL", Start::input, End::password},
        {"PASS", Start::input, End::mismatch},
        {"UNKNOWN", Start::button, End::password},
        {"PASS", Start::input, End::scan},
    }));
    ASSERT_NO_FATAL_FAILURE(log_out());

    ASSERT_EQ(passes, 6);
    ASSERT_EQ(fails, 6);
    page->pump(300ms);  // anything stored twice would have arrived by now
    EXPECT_EQ(test_db::rows("SELECT result, part_no, op_name FROM report_table ORDER BY id"), expected);
    EXPECT_EQ(test_db::rows("SELECT pass_, fail_ FROM part_add WHERE part_name = 'PARTA'"), (Rows{{"6", "6"}}));

    ASSERT_NO_FATAL_FAILURE(log_in("ada", "adminpw"));  // the reports are read by an Admin
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === " + std::to_string(expected.size()), 10s));
    json shown = page->eval("return $('#reportTableBody tr').map((i, r) => [[7, 0, 4].map("
                            "(j) => $(r).children('td').eq(j).text())]).get();");
    EXPECT_EQ(shown, json(expected));
}
