// The run page against the real window shell, the real database and the simulated cell (tester
// and printer on pseudo-terminals, GPIO lines as files): part selection, a PASS cycle with its
// label, the rejections by password, by the bin input and with both methods on.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cell_sim.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

namespace {

using nlohmann::json;

using cell_sim::cycle_start_line;
using cell_sim::rejection_bin_line;

}  // namespace

class RunPage : public CellPageSuite {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/run-page-export-XXXXXX";
        export_folder = mkdtemp(pattern);
        start_cell({"--programs", "PARTA,PARTB", "--test-ms", "150", "--gap-ms", "50"},
                   "[export]\nfolder=" + export_folder.string() + "\n[station]\nname=Cell 7\n");
    }
    static void TearDownTestSuite() {
        CellPageSuite::TearDownTestSuite();
        std::filesystem::remove_all(export_folder);
    }
    inline static std::filesystem::path export_folder;

    void SetUp() override {
        set_up_station(false);
        test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                     "VALUES ('PARTA', 'P1', 'W3', 'F2', 'C9', 100, 'Data Matrix'), "
                     "('PARTB', 'P7', 'W8', 'F9', 'C9', 100, 'Data Matrix')");
        cell->force_verdicts({});
        register_staff();
        log_in("ada", "Admin");
        page->clear_dialogs();
    }

    static void log_in(const std::string& user, const std::string& role) {
        invoke("login_update", {{"username", user}, {"role", role}});
    }

    static void set_rejection(const std::string& password, const std::string& bin) {
        test_db::run("UPDATE rejection_setting SET password = '" + password + "', rejection_bin = '" + bin + "'");
    }

    // Selects PARTA, runs a manual cycle and waits for its log line.
    void run_cycle() {
        select_part("PARTA");
        page->eval("$('#startCycleBtn').click();");
        ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s)) << "no verdict was logged";
    }

    static json controls() {
        return page->eval(R"JS(return ['#startCycleBtn', '#rejectBtn', '#logoutBtn', '#partName']
                                   .map((id) => !$(id).prop('disabled'));)JS");
    }

    static std::string message() { return page->eval("return $('#processMessage').text();"); }
    static bool keyboard_open() { return page->eval("return (await import('/shared/keyboard.js')).keyboard.isOpen();"); }

    static Rows reports() {
        return test_db::rows("SELECT part_no, result, error, res_data, op_name, wo, fc, shift, date, serial FROM report_table "
                             "ORDER BY id");
    }
    static bool wait_labels(std::size_t count) {
        for (int i = 0; i < 250 && cell->label_programs().size() < count; ++i) page->pump(20ms);
        return cell->label_programs().size() == count;
    }
    static Rows counts(const std::string& part) {
        return test_db::rows("SELECT pass_, fail_ FROM part_add WHERE part_name = '" + part + "'");
    }
    bool saw_dialog(const std::string& text) {
        for (int i = 0; i < 250; ++i) {
            for (const auto& d : page->dialogs())
                if (d == text) return true;
            page->pump(20ms);
        }
        return false;
    }
};

const json no_part = {false, false, true, true};        // Start, Reject, Logout, part field
const json part_ready = {true, false, true, true};
const json in_cycle = {false, true, false, false};
const json password_rejection = {false, false, false, false};

TEST_F(RunPage, PartSelectionLeavesTheOldProgramLoadsTheNewOneAndShowsItsCounts) {
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('PARTB', 4, 1)");
    open_run_page(2);
    EXPECT_EQ(controls(), no_part);
    EXPECT_EQ(message(), "Select part name to start the process.");
    const auto before = cell->tester_lines().size();

    select_part("PARTB");

    auto sent = cell->tester_lines();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before], "KEY EXIT\\r\\n");
    EXPECT_EQ(sent[before + 1], ":SAVE:FILELOAD PARTB\\r\\n");
    EXPECT_EQ(page->eval("return [$('#partName').val(), $('#passCount').text(), $('#failCount').text(),"
                         " $('#partNames li.selected').data('value'), $('#partNames').is(':visible')];"),
              json({"PARTB", "4", "1", "PARTB", false}));
    EXPECT_EQ(controls(), part_ready);
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'Please click the Start button to begin.'"));
}

TEST_F(RunPage, APassPrintsTheLabelAndAMatchingScanStoresAndCountsThePass) {
    cell->force_verdicts({"PASS"});
    open_run_page(2);
    run_cycle();

    EXPECT_TRUE(std::regex_match(page->eval("return $('#testLog .log-pass').text();").get<std::string>(),
                                 std::regex(R"(\([\s\S]*TestItem:10[\s\S]*\) PASS)")));
    const std::string serial = page->eval("return $('#serialNo').val();");
    EXPECT_TRUE(std::regex_match(serial, std::regex(R"(P1F2W3\d\d-\d\d-\d{4}[1-9]\d{5})"))) << serial;
    ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
    ASSERT_TRUE(wait_labels(1));
    const auto labels = cell->label_programs();
    EXPECT_NE(labels[0].find("\"" + serial + "\""), std::string::npos) << labels[0];
    EXPECT_EQ(controls(), in_cycle);

    // The scanner types the label, then Enter: every symbol before Enter is checked and fails.
    press_keys("#scannedSerial", symbols(serial));
    EXPECT_EQ(page->eval("return $('#scannedSerial').val();"), serial);
    EXPECT_EQ(message(), "Failed");
    EXPECT_TRUE(reports().empty());
    const auto before_scan = cell->tester_lines().size();
    press_keys("#scannedSerial", {"Enter"});

    ASSERT_TRUE(wait_reports(1));
    const auto row = reports()[0];
    EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[2], row[4], row[5], row[6]}),
              (std::vector<std::string>{"PARTA", "PASS", "PASS", "ada", "W3", "F2"}));
    EXPECT_TRUE(std::regex_match(row[3], std::regex(R"(\([\s\S]*TestItem:10[\s\S]*\) PASS)"))) << row[3];
    EXPECT_TRUE(std::regex_match(row[7], std::regex("[ABC]")));
    EXPECT_TRUE(std::regex_match(row[8], std::regex(R"(\d{4}-\d\d-\d\d)")));
    EXPECT_EQ(row[9], serial);  // the label leads back to its report
    ASSERT_TRUE(page->wait_for("$('#passCount').text() === '1' && !$('#startCycleBtn').prop('disabled')", 10s));
    EXPECT_EQ(counts("PARTA"), (Rows{{"1", "0"}}));
    EXPECT_EQ(controls(), part_ready);
    EXPECT_EQ(page->eval("return [$('#serialNo').val(), $('#scannedSerial').val(), $('#testLog').children().length];"),
              json({"", "", 0}));
    // Leave the program, reset, and load it again for the next part.
    auto sent = cell->tester_lines();
    ASSERT_GE(sent.size(), before_scan + 3);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before_scan), sent.begin() + static_cast<long>(before_scan) + 3),
              (std::vector<std::string>{"KEY EXIT\\r\\n", ":KEY EXIT\\r\\n", ":SAVE:FILELOAD PARTA\\r\\n"}));
}

// A stray tap on an empty spot takes the focus from the scan field. The scanner's keys, sent as the
// window system sends a keyboard's, still land there (the on-screen keyboard is hidden) and its
// Enter still checks the label: the report is stored once, the page waits for no rejection, and
// the next cycle runs. There, Reject tapped and its keyboard left keep the focus on Reject: the
// scanner's Enter checks the label and does not press Reject again.
TEST_F(RunPage, AStrayTapBeforeTheScanLosesNoLabel) {
    cell->force_verdicts({"PASS", "PASS"});
    open_run_page(2);
    const auto scan_with_keys = [](const std::string& serial) {
        for (char c : serial) page->press_key(gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
        EXPECT_EQ(page->eval("return $('#scannedSerial').val();"), serial);
        page->press_key(GDK_KEY_Return);
    };
    run_cycle();
    ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
    ASSERT_TRUE(wait_labels(1));
    const std::string serial = page->eval("return $('#serialNo').val();");

    // The empty foot of the test log, tapped through the X server.
    const json spot = page->eval(R"JS(const r = document.getElementById('testLog').getBoundingClientRect();
                                      const x = Math.round(r.left + r.width / 2), y = Math.round(r.bottom - 6);
                                      return [x, y, document.elementFromPoint(x, y).id];)JS");
    ASSERT_EQ(spot[2], "testLog");
    const auto [left, top] = page->view_origin();
    const int x = left + spot[0].get<int>(), y = top + spot[1].get<int>();
    page->drag(x, y, x, y);
    ASSERT_TRUE(page->eval("return document.activeElement === document.body;").get<bool>());
    scan_with_keys(serial);

    ASSERT_TRUE(wait_reports(1));
    EXPECT_EQ(reports()[0][1], "PASS");
    EXPECT_EQ(reports()[0][9], serial);
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'SELECT PART NAME'", 10s));
    page->pump(2500ms);  // what the scan's keys left to show later
    EXPECT_EQ(message(), "SELECT PART NAME");
    EXPECT_EQ(controls(), part_ready);
    EXPECT_EQ(page->eval("return [$('#scannedSerial').val(), $('#serialNo').val()];"), json({"", ""}));
    EXPECT_EQ(counts("PARTA"), (Rows{{"1", "0"}}));
    ASSERT_TRUE(wait_reports(1));  // stored once

    page->eval("$('#startCycleBtn').click();");
    ASSERT_TRUE(page->wait_for("$('#testLog .log-pass').length === 1 && $('#serialNo').val() !== ''", 10s));
    ASSERT_TRUE(wait_labels(2));
    page->eval("$('#rejectBtn').trigger('focus').click();");
    ASSERT_TRUE(keyboard_open());
    page->eval("$('#exitKeyBtn').click(); $('#rejectBtn').trigger('focus');");
    ASSERT_FALSE(keyboard_open());
    scan_with_keys(page->eval("return $('#serialNo').val();"));
    ASSERT_TRUE(wait_reports(2));
    EXPECT_FALSE(keyboard_open());
    EXPECT_EQ(reports()[1][1], "PASS");
    ASSERT_TRUE(page->wait_for("$('#passCount').text() === '2'", 10s));
}

TEST_F(RunPage, AFailIsRejectedByAnAdminPasswordButNotByAnOperatorPassword) {
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    run_cycle();
    EXPECT_TRUE(std::regex_match(page->eval("return $('#testLog .log-fail').text();").get<std::string>(),
                                 std::regex(R"(\([\s\S]*TestItem:01[\s\S]*\) FAIL)")));

    page->eval("$('#rejectBtn').click();");
    EXPECT_TRUE(keyboard_open());
    EXPECT_EQ(page->eval("return [$('#key_h1').text(), $('#key_input').attr('type'), document.activeElement.id];"),
              json({"Rejection password", "password", "key_input"}));
    EXPECT_EQ(controls(), password_rejection);

    // Someone's password that approves nothing is answered as any wrong password: it counts as a
    // guess, and tells nothing about whose it is.
    enter_password("operatorpw");
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'Rejection failed.'"));
    ASSERT_TRUE(page->wait_for("!$('#rejectBtn').prop('disabled')"));
    EXPECT_EQ(controls(), json({false, true, false, false}));
    EXPECT_TRUE(reports().empty());

    page->eval("$('#rejectBtn').click();");
    enter_password("adminpw");
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("$('#failCount').text() === '1' && $('#processMessage').text() === 'SELECT PART NAME'"));
    const auto row = reports()[0];
    EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[2], row[9]}), (std::vector<std::string>{"PARTA", "FAIL", "FAIL", ""}));
    EXPECT_EQ(counts("PARTA"), (Rows{{"0", "1"}}));
    EXPECT_EQ(controls(), no_part);
    EXPECT_EQ(page->eval("return $('#timer').text();"), "0");
}

// Whoever is logged in, the password decides: an Operator's session takes a QC password.
TEST_F(RunPage, InAnOperatorsSessionRejectTakesAQcPasswordButNotTheOperatorsOwn) {
    log_in("otto", "Operator");
    cell->force_verdicts({"UNKNOWN"});
    open_run_page(2);
    run_cycle();
    EXPECT_EQ(page->eval("return $('#testLog .log-fail').text().endsWith(') UNKNOWN');"), true);

    page->eval("$('#rejectBtn').click();");
    EXPECT_TRUE(keyboard_open());
    EXPECT_EQ(controls(), password_rejection);
    ASSERT_TRUE(page->wait_for(
        "$('#processMessage').text() === 'Enter a valid password to reject the cycle process.'", 4s));

    // Someone's password that approves nothing is answered as any wrong password: it counts as a
    // guess, and tells nothing about whose it is.
    enter_password("operatorpw");
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'Rejection failed.'"));
    ASSERT_TRUE(page->wait_for("!$('#rejectBtn').prop('disabled')"));
    EXPECT_EQ(controls(), in_cycle);
    EXPECT_TRUE(reports().empty());

    page->eval("$('#rejectBtn').click();");
    enter_password("qcpw");
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("$('#failCount').text() === '1' && $('#processMessage').text() === 'SELECT PART NAME'"));
    const auto row = reports()[0];
    EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[4]}), (std::vector<std::string>{"PARTA", "FAIL", "otto"}));
    EXPECT_TRUE(row[3].ends_with(") UNKNOWN")) << row[3];
    EXPECT_EQ(counts("PARTA"), (Rows{{"0", "1"}}));
    EXPECT_EQ(controls(), no_part);
}

TEST_F(RunPage, WithoutAKnownLoggedInUserRejectDoesNothing) {
    test_db::run("DELETE FROM user_logged");
    cell->force_verdicts({"FAIL"});
    // Signed in, but the recorded operator cannot be read.
    test_station().session.sign_in({"ann", "Admin"});
    page->open_without_session("run_page.html");
    ASSERT_TRUE(page->wait_for("$('#partNames li').length === 2", 10s));
    run_cycle();

    page->eval("$('#rejectBtn').click();");
    page->pump(300ms);
    EXPECT_FALSE(keyboard_open());
    EXPECT_EQ(controls(), in_cycle);
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(RunPage, TheRejectionBinInputClearsAFailedCycle) {
    set_rejection("false", "true");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    run_cycle();

    page->eval("$('#rejectBtn').click();");
    EXPECT_EQ(message(), "WAITING FOR REJECTION");
    EXPECT_FALSE(keyboard_open());
    EXPECT_EQ(controls(), in_cycle);
    page->pump(200ms);
    EXPECT_TRUE(reports().empty());

    cell->set_input(rejection_bin_line, true);
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("$('#failCount').text() === '1' && $('#processMessage').text() === 'Rejection successful.'"));
    EXPECT_EQ(reports()[0][1], "FAIL");
    EXPECT_EQ(test_db::rows("SELECT approved_by, station FROM report_table"), (Rows{{"rejection bin", "Cell 7"}}));
    EXPECT_EQ(controls(), no_part);
    // Polling has stopped: the input staying high stores nothing more.
    page->pump(300ms);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(RunPage, ALabelThatDoesNotMatchWaitsForRejectionAndIsStoredAsFail) {
    cell->force_verdicts({"PASS"});
    open_run_page(2);
    run_cycle();
    ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
    const std::string serial = page->eval("return $('#serialNo').val();");

    scan("WRONG");
    EXPECT_EQ(message(), "Failed");
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'WAITING FOR REJECTION'", 4s));
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(controls(), in_cycle);

    page->eval("$('#rejectBtn').click();");
    enter_password("adminpw");
    ASSERT_TRUE(wait_reports(1));
    const auto row = reports()[0];
    EXPECT_EQ(row[1], "FAIL");
    EXPECT_TRUE(row[3].ends_with(") PASS")) << row[3];
    EXPECT_EQ(row[9], serial);  // the printed label that failed its scan
    ASSERT_TRUE(page->wait_for("$('#failCount').text() === '1'"));
    EXPECT_EQ(counts("PARTA"), (Rows{{"0", "1"}}));
}

TEST_F(RunPage, WithBothMethodsOnWhicheverCompletesFirstClearsTheCycle) {
    set_rejection("true", "true");
    cell->force_verdicts({"FAIL", "FAIL"});
    open_run_page(2);

    // The bin first: the keyboard that was waiting closes.
    run_cycle();
    page->eval("$('#rejectBtn').click();");
    EXPECT_TRUE(keyboard_open());
    cell->set_input(rejection_bin_line, true);
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'Rejection successful.'"));
    EXPECT_FALSE(keyboard_open());
    cell->set_input(rejection_bin_line, false);

    // The password first: the bin polling stops.
    run_cycle();
    page->eval("$('#rejectBtn').click();");
    enter_password("qcpw");
    ASSERT_TRUE(wait_reports(2));
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'SELECT PART NAME' && $('#failCount').text() === '2'"));
    cell->set_input(rejection_bin_line, true);
    page->pump(300ms);
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_EQ(counts("PARTA"), (Rows{{"0", "2"}}));
}

TEST_F(RunPage, TheCycleStartInputRunsATestWithoutTheTimer) {
    test_db::run("UPDATE cycle_setting SET cycle = 'True'");  // lower-cased by the page
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    select_part("PARTA");
    page->pump(100ms);
    EXPECT_TRUE(page->eval("return $('#testLog').children().length === 0;"));

    cell->set_input(cycle_start_line, true);
    ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s));
    cell->set_input(cycle_start_line, false);
    EXPECT_EQ(cell->tester_lines().back(), ":KEY TEST\\r\\n");
    EXPECT_EQ(controls(), in_cycle);
    page->pump(1100ms);
    EXPECT_EQ(page->eval("return $('#timer').text();"), "0");
}

// Polling goes on during a manual cycle, but the input read active while the cycle runs or waits
// for its rejection begins no second test on top of it; once the cycle is cleared it starts one.
TEST_F(RunPage, TheCycleStartInputBeginsNoTestWhileACycleIsInProgress) {
    test_db::run("UPDATE cycle_setting SET cycle = 'true'");
    cell->force_verdicts({"FAIL", "PASS"});
    open_run_page(2);
    select_part("PARTA");
    const auto before = cell->tester_lines().size();
    const auto tests_sent = [&] {
        const auto sent = cell->tester_lines();
        return std::count(sent.begin() + static_cast<long>(before), sent.end(), ":KEY TEST\\r\\n");
    };

    page->eval("$('#startCycleBtn').click();");
    cell->set_input(cycle_start_line, true);
    ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length > 0", 10s));
    page->pump(800ms);
    cell->set_input(cycle_start_line, false);
    EXPECT_EQ(tests_sent(), 1);
    EXPECT_EQ(page->eval("return [$('#testLog .log-line').length, (await import('/run/run.js')).cycle_timer !== null];"), json({1, true}));
    EXPECT_EQ(controls(), in_cycle);

    page->eval("$('#rejectBtn').click();");
    enter_password("adminpw");
    ASSERT_TRUE(wait_reports(1));
    // The rejection leaves no part chosen: the input begins nothing until one is chosen again.
    EXPECT_TRUE(page->wait_for("(await import('/run/run.js')).cycle_timer === null && !$('#partName').prop('disabled')", 5s));
    cell->set_input(cycle_start_line, true);
    page->pump(300ms);
    cell->set_input(cycle_start_line, false);
    EXPECT_EQ(tests_sent(), 1);
    select_part("PARTA");
    cell->set_input(cycle_start_line, true);
    ASSERT_TRUE(page->wait_for("$('#testLog .log-pass').length === 1", 10s));
    cell->set_input(cycle_start_line, false);
    EXPECT_EQ(tests_sent(), 2);
}

// A catalogue name holding a line break would end the program load's line early and send the
// tester the rest as a line of its own: it is not sent, the load counts as failed (logged) and
// the part is still ready for a cycle.
TEST_F(RunPage, APartNameWithALineBreakIsNotSentToTheTester) {
    const std::string name = "PARTD\r\n:KEY TEST";
    test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                 "VALUES (CONCAT('PARTD', CHAR(13), CHAR(10), ':KEY TEST'), 'P4', 'W4', 'F4', 'C9', 100, 'Data Matrix')");
    open_run_page(3);
    const auto before = cell->tester_lines().size();

    select_part(name);
    page->pump(500ms);

    const auto sent = cell->tester_lines();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
              std::vector<std::string>{"KEY EXIT\\r\\n"});
    const auto console = page->console();
    EXPECT_TRUE(std::any_of(console.begin(), console.end(), [](const std::string& line) {
        return line.starts_with("error:") && line.find("line break") != std::string::npos;
    }));
}

TEST_F(RunPage, WithoutATesterPortThePageSaysSoAndACycleEndsAtOnce) {
    test_db::run("UPDATE port_setting SET tavrin_port = ''");
    open_run_page(2);
    EXPECT_EQ(message(), "Port Not Connected");

    // The failed load and the 300 ms "click Start" hint race for the message box: the test looks
    // at every text it showed.
    page->eval(R"JS(window.shownMessages = [];
                    new MutationObserver(() => shownMessages.push($('#processMessage').text()))
                        .observe(document.getElementById('processMessage'), { childList: true, characterData: true, subtree: true });)JS");
    select_part("PARTA");
    EXPECT_TRUE(page->wait_for("shownMessages.includes('Error in write_and_read:')"));
    page->eval("$('#startCycleBtn').click();");
    EXPECT_TRUE(saw_dialog("Please select both a valid port and part name."));
    EXPECT_EQ(controls(), in_cycle);  // only Reject leads on
}

// Two tests with equal reports (two parts in one second with the same reply, the hour repeated
// when the clock goes back) are two reports: the second is stored too.
TEST_F(RunPage, AReportEqualToAStoredOneIsStoredToo) {
    set_rejection("false", "true");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    run_cycle();
    page->eval("$('#rejectBtn').click();");

    // Store a row equal to the one the rejection is about to store: the cycle holds its data, and
    // its report's time is the verdict's.
    json row = page->eval(R"JS(const { runCycle } = await import('/run/run.js');
        const cycle = runCycle.context();
        return [$('#partName').val(), cycle.stamp.date, cycle.stamp.time, cycle.stamp.shift, cycle.userName,
                cycle.part.wo, cycle.part.fc, cycle.logLine];)JS");
    std::string values;
    for (const auto& v : row) {
        std::string text = v.get<std::string>();
        for (std::size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2) text.insert(at, "'");
        values += "'" + text + "', ";
    }
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, res_data, result, error) "
                 "VALUES (" + values + "'FAIL', 'FAIL')");
    cell->set_input(rejection_bin_line, true);

    ASSERT_TRUE(page->wait_for("$('#failCount').text() === '1' && $('#processMessage').text() === 'Rejection successful.'"));
    EXPECT_EQ(page->eval("return $('.error-message').text();"), "");
    const auto stored = reports();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_EQ(controls(), no_part);
}

TEST_F(RunPage, ACycleThatEndsBeforeItsVerdictIsRejectedWithoutThePreviousCyclesReply) {
    // PARTC is in the catalogue but not among the tester's programs: its cycle ends unlogged.
    test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                 "VALUES ('PARTC', 'P5', 'W5', 'F5', 'C9', 100, 'Data Matrix')");
    cell->force_verdicts({"PASS"});
    open_run_page(3);
    run_cycle();
    ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
    scan(page->eval("return $('#serialNo').val();"));
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("!$('#startCycleBtn').prop('disabled') && $('#testLog').children().length === 0", 10s));

    select_part("PARTC");
    const auto before = cell->tester_lines().size();
    page->eval("$('#startCycleBtn').click();");
    for (int i = 0; i < 250 && cell->tester_lines().size() == before; ++i) page->pump(20ms);
    page->pump(300ms);
    EXPECT_EQ(cell->tester_lines().back(), "SAVE:FILE?\\r\\n");
    EXPECT_EQ(page->eval("return $('#testLog').children().length;"), 0);
    page->eval("$('#rejectBtn').click();");
    enter_password("adminpw");
    ASSERT_TRUE(wait_reports(2));
    const auto row = reports()[1];
    EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[3]}), (std::vector<std::string>{"PARTC", "FAIL", ""}));
}

// A cycle that begins while a part is still being loaded keeps Start, Logout and the part field
// locked: the loading steps that finish after it must not open them, or a second tap would start
// a second cycle on top of the first.
TEST_F(RunPage, ACycleInputAlreadyHighWhenAPartIsPickedKeepsThatCycleLocked) {
    test_db::run("UPDATE cycle_setting SET cycle = 'true'");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    cell->set_input(cycle_start_line, true);
    page->eval("$('#partName').click(); $('#partNames li').filter((i, e) => e.dataset.value === 'PARTA').click();");
    ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s));
    cell->set_input(cycle_start_line, false);
    page->pump(500ms);
    EXPECT_EQ(controls(), in_cycle);
}

TEST_F(RunPage, StartTappedWhileAMatchedPartLoadsAgainKeepsThatCycleLocked) {
    cell->force_verdicts({"PASS", "FAIL"});
    open_run_page(2);
    run_cycle();
    ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
    const std::string serial = page->eval("return $('#serialNo').val();");
    // The operator taps Start as soon as it is enabled after the match, while PARTA loads again.
    page->eval(R"JS(const start = $('#startCycleBtn');
                    const tap = setInterval(() => {
                        if (!start.prop('disabled')) { clearInterval(tap); start.click(); }
                    }, 1);)JS");
    scan(serial);
    ASSERT_TRUE(page->wait_for("$('#testLog .log-fail').length === 1 && $('#passCount').text() === '1'", 10s));
    page->pump(500ms);
    EXPECT_EQ(controls(), in_cycle);
}

TEST_F(RunPage, APartListLeftOpenWhenTheCycleInputStartsATestTakesNoTap) {
    test_db::run("UPDATE cycle_setting SET cycle = 'true'");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    select_part("PARTA");
    page->eval("$('#partName').click();");
    cell->set_input(cycle_start_line, true);
    ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s));
    cell->set_input(cycle_start_line, false);
    const auto before = cell->tester_lines().size();

    page->eval("$('#partNames li').filter((i, e) => e.dataset.value === 'PARTB').click();");
    page->pump(500ms);
    EXPECT_EQ(cell->tester_lines().size(), before);
    EXPECT_EQ(page->eval("return $('#partName').val();"), "PARTA");
    EXPECT_EQ(controls(), in_cycle);
}

TEST_F(RunPage, RejectTappedAgainWhileABinRejectionIsStoredStoresItOnce) {
    set_rejection("false", "true");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    run_cycle();
    page->eval("$('#rejectBtn').click();");
    // The operator taps Reject again while the fail is being stored (the commands answer from a
    // worker, so the window takes taps meanwhile). A native click: a disabled button takes none.
    page->eval(R"JS(const { runCycle } = await import('/run/run.js');
                    window.tappedWhileStoring = false;
                    const tap = setInterval(() => {
                        if (runCycle.phase() !== 'clearingByBin') return;
                        clearInterval(tap);
                        document.getElementById('rejectBtn').click();
                        tappedWhileStoring = true;
                    }, 1);)JS");
    cell->set_input(rejection_bin_line, true);
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'Rejection successful.' && $('#failCount').text() === '1'"));
    page->pump(500ms);  // the bin input stays high
    EXPECT_EQ(page->eval("return tappedWhileStoring;"), true);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(counts("PARTA"), (Rows{{"0", "1"}}));
    EXPECT_EQ(controls(), no_part);
}

// The QC whose password cleared a FAIL is stored with its report (in an Operator's session), and
// the report page shows them in the report in full and in its export, with the station's name.
TEST_F(RunPage, AFailRejectedByQcsPasswordShowsQcInTheReportPanelAndTheExport) {
    log_in("otto", "Operator");
    cell->force_verdicts({"FAIL"});
    open_run_page(2);
    run_cycle();
    page->eval("$('#rejectBtn').click();");
    ASSERT_TRUE(page->wait_for("(await import('/shared/keyboard.js')).keyboard.isOpen()"));
    enter_password("qcpw");
    ASSERT_TRUE(wait_reports(1));
    EXPECT_EQ(test_db::rows("SELECT op_name, approved_by, station FROM report_table"), (Rows{{"otto", "quinn", "Cell 7"}}));

    log_in("ada", "Admin");
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === 1 && $('#reportTableBody td').first().text() === 'PARTA'", 10s));
    page->eval("$('#reportTableBody tr').first().find('td').eq(0).click();");
    ASSERT_TRUE(page->wait_for("$('#reportDetail').is(':visible')"));
    EXPECT_EQ(page->eval("return [$('.report-detail-approved_by').text(), $('.report-detail-station').text()];"),
              json({"quinn", "Cell 7"}));
    page->eval("$('#reportDetail').click();");

    page->eval("$('#exportButton').click();");
    ASSERT_TRUE(page->wait_for("$('#reportStatus').text().startsWith('Exported')", 10s));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(export_folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::stringstream text;
    text << std::ifstream(files[0]).rdbuf();
    EXPECT_NE(text.str().find(",SERIAL,APPROVED BY,STATION\r\n"), std::string::npos) << text.str();
    EXPECT_TRUE(text.str().ends_with(",FAIL,,quinn,Cell 7\r\n")) << text.str();
    std::filesystem::remove(files[0]);
}
