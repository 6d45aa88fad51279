// The audit trail and the station account's rights, against the private MariaDB server: the
// server's triggers write one row for each change of a user, a part or a setting, made through the
// station's commands or not, and the station's account (the tests' settings file uses it) may run
// every command of the table but never change a report, nor add, change or remove a row of the trail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "bridge/command_table.hpp"
#include "parts/parts.hpp"
#include "reports/reports.hpp"
#include "settings/station_settings.hpp"
#include "support/test_db.hpp"
#include "users/password_hash.hpp"
#include "users/users.hpp"

using Rows = std::vector<std::vector<std::string>>;
using Json = nlohmann::ordered_json;

namespace {

// This program's own station, its session the window's with Admin "ann" signed in.
bridge::StationContext& window_station() {
    // The station is built once per process and kept across tests, so its session stays signed in
    // as "ann". Each test's SetUp resets the database but not this object. XDG_CONFIG_HOME must be
    // set, since its value names the station's state folder.
    static const std::unique_ptr<bridge::StationContext> station = [] {
        auto made = std::make_unique<bridge::StationContext>(bridge::StationPlaces::with_settings(
            test_station().settings.file().value().path(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/state"));
        // The session is bound to the window before "ann" signs in, so the trail names "ann".
        // test_station()'s session is not bound, and its rows carry the tool's own name instead,
        // as the first test's last checks show.
        made->session.bind_to_window();
        made->session.sign_in({"ann", "Admin"});
        return made;
    }();
    return *station;
}

// Each test starts from a freshly reset database, so trail rows, users and parts from earlier
// tests never carry over.
class Audit : public ::testing::Test {
protected:
    void SetUp() override { test_db::reset_database(); }

    // Only the four compared columns are read, ordered by id, so rows come in the order they were
    // written. id and made_at vary from run to run and are left out.
    static Rows trail() { return test_db::rows("SELECT made_by, command, before_rows, after_rows FROM audit_trail ORDER BY id"); }
};

// Flattening a Result to "ok" or its error text lets EXPECT_EQ print the server's message when a
// command fails.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error();
}

}  // namespace

// Each command's row: the signed-in user, the command, the rows before and after; a password only
// as "changed", never its text or hash; made by the server's clock.
TEST_F(Audit, EveryChangeWritesOneRowNamingWhoAndWhatChanged) {
    auto& s = window_station();
    const db::Database& db = s.database;
    // Each case names the command the trail should record, runs it, and gives the JSON arrays of
    // rows that should be recorded before and after.
    struct Case {
        std::string command;
        std::function<std::string()> run;
        std::string before, after;
    };
    // day_target is passed to add_part as the number 5 but is recorded as the string "5": the
    // trail keeps every column as text.
    const std::string part = R"({"tavrin_part_name":"T-1","part_no":"P-1","wo":"W1","fc":"F1","cable_id":"C1","day_target":"5","print_type":"QR"})";
    const std::string updated = R"({"tavrin_part_name":"T-1","part_no":"P-1","wo":"W2","fc":"F2","cable_id":"C2","day_target":"7","print_type":"Barcode"})";
    const std::string limited = R"({"tavrin_part_name":"T-1","part_no":"P-1","wo":"W3","fc":"F2","cable_id":"C3","day_target":"7","print_type":"Barcode"})";
    // The cases run in order, and each depends on the state the previous ones leave behind. "kim"
    // is registered, then removed; P-1 is added, updated, updated in part, removed, added again
    // and removed another way. Each setting's before row is the value the reset database starts
    // with, such as tavrin_port "/dev/ttyUSB0". The password appears only as "changed", and only
    // where it was set; the delete row of "kim" has no password field.
    const Case cases[] = {
        {"register_user", [&] { return outcome(users::register_user(db, s.session, "kim", "kim's secret", "QC")); }, "[]",
         R"([{"name":"kim","username":"kim","role":"QC","password":"changed"}])"},
        {"delete_user_entry", [&] { return outcome(users::delete_user_entry(db, s.session, "kim")); },
         R"([{"name":"kim","username":"kim","role":"QC"}])", "[]"},
        {"add_part", [&] { return outcome(parts::add_part(db, s.session, "T-1", "P-1", "W1", "F1", "C1", 5, "QR")); }, "[]",
         "[" + part + "]"},
        {"update_part_by_number",
         [&] { return outcome(parts::update_part_by_number(db, s.session, "P-1", "W2", "F2", "C2", "7", "Barcode")); },
         "[" + part + "]", "[" + updated + "]"},
        {"update_part_limited_by_number",
         [&] { return outcome(parts::update_part_limited_by_number(db, s.session, "P-1", "W3", "C3")); }, "[" + updated + "]",
         "[" + limited + "]"},
        {"delete_part_by_number", [&] { return outcome(parts::delete_part_by_number(db, s.session, "P-1")); },
         "[" + limited + "]", "[]"},
        {"add_part", [&] { return outcome(parts::add_part(db, s.session, "T-1", "P-1", "W1", "F1", "C1", 5, "QR")); }, "[]",
         "[" + part + "]"},
        {"delete_part_entry", [&] { return outcome(parts::delete_part_entry(db, s.session, "P-1")); }, "[" + part + "]", "[]"},
        {"store_port_setting", [&] { return outcome(settings::store_port_setting(db, s.session, "/dev/ttyS5", "/dev/ttyUSB1")); },
         R"([{"tavrin_port":"/dev/ttyUSB0","printer_port":"/dev/ttyUSB1"}])",
         R"([{"tavrin_port":"/dev/ttyS5","printer_port":"/dev/ttyUSB1"}])"},
        {"store_rejection_setting",
         [&] { return outcome(settings::store_rejection_setting(db, s.session, "false", "true", "false")); },
         R"([{"password":"true","rejection_bin":"false"}])", R"([{"password":"false","rejection_bin":"true"}])"},
        {"store_printer_setting", [&] { return outcome(settings::store_printer_setting(db, s.session, "Size 2", "QR Code")); },
         R"([{"print_size":"Size 1","print_type":"Barcode"}])", R"([{"print_size":"Size 2","print_type":"QR Code"}])"},
        {"store_shift_setting", [&] { return outcome(settings::store_shift_setting(db, s.session, "22:00", "06:00", "N", "300")); },
         R"([{"start_time":"06:00","end_time":"14:00","shift_name":"A","shift_target":"500"}])",
         R"([{"start_time":"22:00","end_time":"06:00","shift_name":"N","shift_target":"300"}])"},
        {"store_cycle_setting", [&] { return outcome(settings::store_cycle_setting(db, s.session, "true", "16", "23")); },
         R"([{"cycle":"false","cycle_pin":"1","rejection":"2"}])", R"([{"cycle":"true","cycle_pin":"16","rejection":"23"}])"},
    };
    Rows expected;
    for (const Case& c : cases) {
        // Commands print progress to stdout, which is captured and thrown away. The ASSERT stops
        // at the first failed command, because every later case depends on its change.
        testing::internal::CaptureStdout();
        const std::string answer = c.run();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(answer, "ok") << c.command;
        // Comparing the whole trail after each command checks that exactly one row was added and
        // that no earlier row was altered.
        expected.push_back({"ann", c.command, c.before, c.after});
        EXPECT_EQ(trail(), expected) << c.command;
    }
    // Every cell of the trail is searched both for the password's plain text and for its hash.
    const std::string hash = password_hash::hash_password(db.settings(), "kim's secret").value();
    for (const auto& row : trail())
        for (const std::string& cell : row) {
            EXPECT_EQ(cell.find("secret"), std::string::npos) << cell;
            EXPECT_EQ(cell.find(hash), std::string::npos) << cell;
        }
    // Thirteen cases must give thirteen rows, all stamped within the last minute by the server's
    // NOW(). This shows that made_at comes from the server's clock.
    EXPECT_EQ(test_db::rows("SELECT COUNT(*) FROM audit_trail WHERE made_at BETWEEN NOW() - INTERVAL 1 MINUTE AND NOW()"),
              (Rows{{std::to_string(std::size(cases))}}));

    // The tools name themselves and their account.
    ASSERT_TRUE(settings::store_printer_setting(test_station().database, test_station().session, "Size 3", "QR Code"));
    // test_station()'s session is not bound to the window, so the trail records the tool's name
    // from who().
    EXPECT_EQ(trail().back()[0], test_station().session.who());
    EXPECT_TRUE(trail().back()[0].starts_with("station-invoke (")) << trail().back()[0];
}

// A command that changes nothing writes no row: the trail lists changes, not attempts.
TEST_F(Audit, ACommandThatChangesNothingWritesNoRow) {
    auto& s = window_station();
    ASSERT_TRUE(parts::add_part(s.database, s.session, "T-1", "P-1", "W1", "F1", "C1", 5, "QR"));
    // The setup's add_part writes its own row, so the trail is emptied afterwards; any row found
    // later can only come from the commands below.
    test_db::run("DELETE FROM audit_trail");
    // Each command here either finds nothing to change or rewrites the values already stored.
    // Removing an unknown user or part through the entry commands still succeeds. The limited
    // update writes back P-1's own W1 and C1. "Size 1" and "Barcode" are the printer defaults.
    // Only delete_part_by_number reports that the part is missing.
    EXPECT_TRUE(users::delete_user_entry(s.database, s.session, "nobody"));
    EXPECT_TRUE(parts::delete_part_entry(s.database, s.session, "P-9"));
    EXPECT_EQ(outcome(parts::delete_part_by_number(s.database, s.session, "P-9")), "No part found with part number 'P-9' to delete!");
    EXPECT_EQ(outcome(parts::update_part_limited_by_number(s.database, s.session, "P-1", "W1", "C1")), "ok");
    EXPECT_TRUE(settings::store_printer_setting(s.database, s.session, "Size 1", "Barcode"));
    EXPECT_EQ(trail(), Rows{});
}

// The change and its row land together or not at all: a trail that cannot take the row refuses the
// change.
TEST_F(Audit, AChangeWhoseRowCannotBeWrittenIsNotMade) {
    auto& s = window_station();
    // The database name is read from the tests' settings file because the server's refusal text
    // names the table as database.table.
    const std::string database = test_station().settings.file().value().get("database", "name").value();
    // The rename goes through an admin connection, since the station account is refused RENAME, as
    // a later test checks.
    test_db::Admin admin(database);
    // With the table renamed, each trigger's insert into audit_trail fails inside the same
    // statement as the change.
    admin.run("RENAME TABLE audit_trail TO audit_trail_away");
    const auto register_result = users::register_user(s.database, s.session, "kim", "kim's secret", "QC");
    const auto store_result = settings::store_port_setting(s.database, s.session, "/dev/ttyS5", "/dev/ttyS6");
    // The table is renamed back before any check, so a failed expectation cannot leave the
    // database without its trail for the next test.
    admin.run("RENAME TABLE audit_trail_away TO audit_trail");
    const std::string refusal = "Table '" + database + ".audit_trail' doesn't exist";
    // register_user adds its own prefix to the server's error; store_port_setting passes the error
    // through unchanged.
    EXPECT_EQ(outcome(register_result), "Failed to register user: " + refusal);
    EXPECT_EQ(outcome(store_result), refusal);
    // No user was added and the port kept its reset value "/dev/ttyUSB0": the trigger's failure
    // undid the change itself.
    EXPECT_EQ(test_db::rows("SELECT COUNT(*) FROM sign_up"), (Rows{{"0"}}));
    EXPECT_EQ(test_db::rows("SELECT tavrin_port FROM port_setting"), (Rows{{"/dev/ttyUSB0"}}));
}

// The page's read: from and to days both included, newest first, at most kMostEntries; a date not
// written yyyy-mm-dd is refused.
TEST_F(Audit, FetchAuditEntriesReadsTheDaysAskedNewestFirstAndBounded) {
    // The rows sit on the edges of days: the last second of 30 April, the first second of 1 May,
    // the last second of 2 May, the first second of 3 May. dee's after_rows is not JSON on
    // purpose.
    test_db::run("INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) VALUES "
                 "('2026-04-30 23:59:59', 'ann', 'store_port_setting', '[]', '[]'), "
                 "('2026-05-01 00:00:00', 'bob', 'add_part', '[]', '[{\"part_no\":\"P-1\"}]'), "
                 "('2026-05-02 23:59:59', 'cy', 'delete_part_entry', '[{\"part_no\":\"P-1\"}]', '[]'), "
                 "('2026-05-03 00:00:00', 'dee', 'register_user', '[]', 'not json')");
    const auto& db = test_station().database;
    auto who = [](const Result<std::vector<audit::Entry>>& entries) {
        std::vector<std::string> names;
        for (const audit::Entry& e : entries.value()) names.push_back(e.made_by);
        return names;
    };
    // From 1 May to 2 May takes in bob at 00:00:00 and cy at 23:59:59, so both end days count
    // whole. ann and dee fall just outside.
    EXPECT_EQ(who(audit::fetch_audit_entries(db, "2026-05-01", "2026-05-02")), (std::vector<std::string>{"cy", "bob"}));
    // An empty from-date means no lower bound, so ann on 30 April is included.
    EXPECT_EQ(who(audit::fetch_audit_entries(db, "", "2026-05-01")), (std::vector<std::string>{"bob", "ann"}));
    // std::nullopt as the to-date means no upper bound.
    EXPECT_EQ(who(audit::fetch_audit_entries(db, "2026-05-03", std::nullopt)), (std::vector<std::string>{"dee"}));
    // The month must have two digits; "2026-5-1" is refused with the message shown, not read as a
    // date.
    EXPECT_EQ(outcome(audit::fetch_audit_entries(db, "2026-5-1", "")),
              "Invalid date '2026-5-1': dates are written yyyy-mm-dd");

    // As the page receives it: the rows as JSON, a text that is none as the text.
    const auto table = bridge::command_table();
    // The command is looked up by name in the bridge's table, which is how the page reaches it.
    // The dereference assumes the name is present.
    const auto& fetch = *std::ranges::find(table, std::string_view("fetch_audit_entries"), &bridge::Command::name);
    // From 2 May with an empty to-date gives dee at index 0 and cy at index 1. cy's before text is
    // parsed into a JSON array; dee's "not json" is passed on as a plain string.
    auto answer = fetch.run(test_station(), Json{{"from", "2026-05-02"}, {"to", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)[1]["before"], Json::parse(R"([{"part_no":"P-1"}])"));
    EXPECT_EQ((*answer)[0]["after"], "not json");
    EXPECT_EQ((*answer)[1]["made_at"], "2026-05-02 23:59:59");

    // seq_1_to_1005 is a MariaDB sequence-engine table that yields one row per number, which adds
    // 1005 rows to the four above, more than a single read may return.
    test_db::run("INSERT INTO audit_trail (made_by, command, before_rows, after_rows) "
                 "SELECT 'eve', 'store_cycle_setting', '[]', '[]' FROM seq_1_to_1005");
    // Empty optionals for both dates read the whole trail, so the result is cut at kMostEntries.
    auto many = audit::fetch_audit_entries(db, {}, {});
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), static_cast<std::size_t>(audit::kMostEntries));
    // The first id is larger than the last, so the read keeps newest first while it cuts off the
    // rest.
    EXPECT_GT(many->front().id, many->back().id);
}

// The station's account may add and read reports and read the trail, and the server refuses it any
// change of a row once written.
TEST_F(Audit, TheServerRefusesTheStationAccountAnyChangeOfAReportOrOfTheTrail) {
    // One saved report and one port change leave exactly one row in report_table and one in
    // audit_trail; the report itself writes no trail row.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics,
                                           {"P-1", "2026-05-01", "10:00:00", "A", "ada", "W1", "F1", "PASS", "ok", "PASS"}));
    ASSERT_TRUE(settings::store_port_setting(test_station().database, test_station().session, "/dev/ttyS5", "/dev/ttyS6"));
    // A raw connection on the station's own account bypasses the commands, so any refusal must
    // come from the server's grants.
    auto conn = test_station().database.connect();
    ASSERT_TRUE(conn) << conn.error();
    for (const char* table : {"report_table", "audit_trail"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(test_db::rows(std::string("SELECT COUNT(*) FROM ") + table), (Rows{{"1"}}));
        // Updating and deleting are both refused by the grants themselves ("command denied"), and
        // the count stays at one.
        auto updated = conn->execute(std::string("UPDATE ") + table + " SET id = id + 100");
        ASSERT_FALSE(updated);
        EXPECT_NE(updated.error().find("UPDATE command denied"), std::string::npos) << updated.error();
        auto deleted = conn->execute(std::string("DELETE FROM ") + table);
        ASSERT_FALSE(deleted);
        EXPECT_NE(deleted.error().find("DELETE command denied"), std::string::npos) << deleted.error();
        EXPECT_EQ(test_db::rows(std::string("SELECT COUNT(*) FROM ") + table), (Rows{{"1"}}));
    }
}

// Anyone holding the station account's password, with any client: the trail can be neither
// forged, nor changed, nor gone around. Each way in is refused by the server, or lands in the trail
// with the server's time (whatever time the session claims), marked as made outside the station.
TEST_F(Audit, TheStationAccountCanNeitherForgeNorBypassTheTrail) {
    auto& s = window_station();
    ASSERT_TRUE(users::register_user(s.database, s.session, "kim", "kim's secret", "QC"));
    ASSERT_TRUE(parts::add_part(s.database, s.session, "T-1", "P-1", "W1", "F1", "C1", 5, "QR"));
    // This snapshot holds the two rows "ann" wrote; the refused statements below must leave it
    // exactly as it is.
    const Rows station_rows = trail();
    auto conn = test_station().database.connect();
    ASSERT_TRUE(conn) << conn.error();
    // USER() gives the account as the server sees it. The triggers mark rows written outside the
    // station with this text after the "outside the station: " prefix.
    auto account = conn->query_first("SELECT USER()");
    ASSERT_TRUE(account && *account);
    const std::string outside = "outside the station: " + (*account)->text(0).value();

    struct Refused {
        const char* statement;
        const char* refusal;
    };
    // These cover forging a back-dated row, any insert at all, rewriting a time, deleting a row,
    // and dropping or adding a trigger. TRUNCATE needs the DROP right, so it is refused as DROP.
    // For RENAME only "denied" is matched.
    const Refused refused[] = {
        {"INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) VALUES "
         "('2025-01-01 08:00:00', 'ann', 'register_user', '[]', '[{\"name\":\"eve\"}]')",
         "INSERT command denied"},
        {"INSERT INTO audit_trail (made_by, command, before_rows, after_rows) VALUES ('ann', 'x', '[]', '[]')",
         "INSERT command denied"},
        {"UPDATE audit_trail SET made_at = '2025-01-01 08:00:00'", "UPDATE command denied"},
        {"DELETE FROM audit_trail ORDER BY id DESC LIMIT 1", "DELETE command denied"},
        {"DROP TRIGGER audit_sign_up_update", "TRIGGER command denied"},
        {"CREATE TRIGGER mine BEFORE INSERT ON audit_trail FOR EACH ROW SET NEW.made_at = '2025-01-01'",
         "TRIGGER command denied"},
        {"TRUNCATE TABLE sign_up", "DROP command denied"},
        {"ALTER TABLE sign_up ADD COLUMN x INT", "ALTER command denied"},
        {"RENAME TABLE audit_trail TO gone", "denied"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.statement);
        auto done = conn->query(r.statement);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(r.refusal), std::string::npos) << done.error();
    }
    EXPECT_EQ(trail(), station_rows);

    // Changes made outside the station, the session's clock set back a year first: each is in the
    // trail, by the server's clock, marked as such.
    ASSERT_TRUE(conn->query("SET timestamp = UNIX_TIMESTAMP(NOW() - INTERVAL 1 YEAR)"));
    struct Outside {
        const char* statement;
        const char* command;
        std::string before, after;
    };
    // Plain SQL outside the commands is recorded with the statement's kind and table as its
    // command. A role change alone records no password. Setting a password, or inserting with one,
    // records it as "changed". Rows follow on from each other: kim is still Admin in the second
    // change.
    const Outside changes[] = {
        {"UPDATE sign_up SET role = 'Admin' WHERE username = 'kim'", "UPDATE sign_up",
         R"([{"name":"kim","username":"kim","role":"QC"}])", R"([{"name":"kim","username":"kim","role":"Admin"}])"},
        {"UPDATE sign_up SET password = 'a hash of my own' WHERE username = 'kim'", "UPDATE sign_up",
         R"([{"name":"kim","username":"kim","role":"Admin"}])",
         R"([{"name":"kim","username":"kim","role":"Admin","password":"changed"}])"},
        {"INSERT INTO sign_up (name, username, password, role) VALUES ('eve', 'eve', 'h', 'Admin')", "INSERT sign_up",
         "[]", R"([{"name":"eve","username":"eve","role":"Admin","password":"changed"}])"},
        {"UPDATE part_name_add SET day_target = 9", "UPDATE part_name_add",
         R"([{"tavrin_part_name":"T-1","part_no":"P-1","wo":"W1","fc":"F1","cable_id":"C1","day_target":"5","print_type":"QR"}])",
         R"([{"tavrin_part_name":"T-1","part_no":"P-1","wo":"W1","fc":"F1","cable_id":"C1","day_target":"9","print_type":"QR"}])"},
        {"UPDATE rejection_setting SET password = 'false'", "UPDATE rejection_setting",
         R"([{"password":"true","rejection_bin":"false"}])", R"([{"password":"false","rejection_bin":"false"}])"},
        {"UPDATE printer_setting SET print_size = 'size 1'", "UPDATE printer_setting",  // letter case counts
         R"([{"print_size":"Size 1","print_type":"Barcode"}])", R"([{"print_size":"size 1","print_type":"Barcode"}])"},
        {"DELETE FROM sign_up WHERE username = 'eve'", "DELETE sign_up",
         R"([{"name":"eve","username":"eve","role":"Admin"}])", "[]"},
    };
    Rows expected = station_rows;
    for (const Outside& c : changes) {
        SCOPED_TRACE(c.statement);
        auto done = conn->query(c.statement);
        ASSERT_TRUE(done) << done.error();
        // Each outside change must add exactly one row naming the account, on top of the station's
        // two rows.
        expected.push_back({outside, c.command, c.before, c.after});
        EXPECT_EQ(trail(), expected);
    }
    // No row is older than a minute, although the session's clock was set a year back.
    EXPECT_EQ(test_db::rows("SELECT COUNT(*) FROM audit_trail WHERE made_at < NOW() - INTERVAL 1 MINUTE"), (Rows{{"0"}}));

    // The Changes panel reads them from the one trail, newest first.
    auto entries = audit::fetch_audit_entries(s.database, {}, {});
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), expected.size());
    EXPECT_EQ(entries->front().made_by, outside);
    EXPECT_EQ(entries->front().command, "DELETE sign_up");
    EXPECT_EQ(entries->back().made_by, "ann");
}

// Every command of the station's table, run with the station's account on a database with a user,
// a part and reports, needs no right the account lacks: no answer is a refusal by the server. Each
// command is listed here, so a new one is tried too.
TEST_F(Audit, EveryCommandNeedsNoMoreThanTheStationAccountHolds) {
    auto& s = window_station();
    ASSERT_TRUE(users::register_user(s.database, s.session, "qa", "qa pw", "QC"));
    ASSERT_TRUE(parts::add_part(s.database, s.session, "T-1", "P-1", "W1", "F1", "C1", 5, "QR"));
    // mkdtemp fills in the X's with a new folder name. The settings point the export folder there,
    // so export_reports_to_drive writes into a folder the test removes at the end.
    char folder[] = "/tmp/station-rights-XXXXXX";
    const std::string exports = mkdtemp(folder);
    test_settings::use_settings_with("[export]\nfolder=" + exports + "\n");
    // A port path that cannot exist makes every serial command fail without touching a device;
    // only a refusal by the server counts against the test.
    const std::string no_port = "/nonexistent/tty";
    // The arguments are keyed by command name. A command in the table without an entry here fails
    // the ASSERT below, so every command is tried.
    const std::map<std::string_view, Json> args = {
        {"register_user", {{"userName", "new"}, {"password", "new pw"}, {"userType", "Operator"}}},
        {"login", {{"pwd", "qa pw"}}},
        {"login_update", {{"username", "qa"}, {"role", "QC"}}},
        {"ensure_single_logged_user", {{"username", "qa"}, {"role", "QC"}}},
        {"get_logged_user", Json::object()},
        {"getloggeduser", Json::object()},
        {"get_userlogin", Json::object()},
        {"fetch_user_entries", Json::object()},
        {"delete_user_entry", {{"username", "new"}}},
        {"add_part", {{"tavrinPartName", "T-2"}, {"partNo", "P-2"}, {"wo", "W"}, {"fc", "F"}, {"cableId", "C"}, {"dayTarget", 3}, {"printType", "QR"}}},
        {"update_part_by_number", {{"partNo", "P-2"}, {"wo", "W2"}, {"fc", "F2"}, {"cableId", "C2"}, {"dayTarget", "4"}, {"printType", "QR"}}},
        {"update_part_limited_by_number", {{"partNo", "P-2"}, {"wo", "W3"}, {"cableId", "C3"}}},
        {"delete_part_by_number", {{"partNo", "P-2"}}},
        {"get_part_names", Json::object()},
        {"get_part_details", {{"partName", "T-1"}}},
        {"fetch_part_name_entries", Json::object()},
        {"delete_part_entry", {{"partNo", "P-9"}}},
        {"store_port_setting", {{"tavrinPort", no_port}, {"printerPort", no_port}}},
        {"get_port_setting", Json::object()},
        {"store_rejection_setting", {{"settingsPassword", "true"}, {"rejectionBin", "true"}, {"both", "false"}}},
        {"get_rejection_setting", Json::object()},
        {"store_printer_setting", {{"printSize", "Size 2"}, {"printType", "QR Code"}}},
        {"get_printer_setting", Json::object()},
        {"store_shift_setting", {{"startTime", "06:00"}, {"endTime", "14:00"}, {"shiftName", "B"}, {"shiftTarget", "400"}}},
        {"get_shift_setting", Json::object()},
        {"store_cycle_setting", {{"cycle", "false"}, {"cyclePn", "3"}, {"rejection", "4"}}},
        {"get_cycle_setting", Json::object()},
        {"verify_rejection_password", {{"password", "qa pw"}}},
        {"get_or_insert_test_result_count", {{"partName", "P-7"}}},
        {"update_test_result_count", {{"partName", "P-7"}, {"result", "fail_"}}},
        {"save_report_to_db", {{"partNo", "P-1"}, {"date", "2026-05-01"}, {"time", "10:00:00"}, {"shift", "A"}, {"opName", "qa"},
                               {"wo", "W1"}, {"fc", "F1"}, {"result", "FAIL"}, {"resData", "x"}, {"error", "FAIL"}}},
        {"fetch_report_entries", Json::object()},
        {"count_report_entries", Json::object()},
        {"fetch_report_range", {{"start", 0}, {"count", 10}}},
        {"summarize_reports", {{"from", "2026-05-01"}}},
        {"summarize_yield", {{"by", "hour"}, {"from", "2026-05-01"}}},
        {"fetch_report_block", {{"fromId", 0}, {"toId", 1000000}, {"count", 10}}},
        {"find_report_by_serial", {{"serial", "LABEL"}}},
        {"report_filter_choices", Json::object()},
        {"export_reports_to_drive", {{"afterId", 0}, {"toId", 1000000}}},
        {"fetch_audit_entries", {{"from", ""}, {"to", ""}}},
        {"list_ports", Json::object()},
        {"list_serial_ports", Json::object()},
        {"get_saved_ports", Json::object()},
        {"connect_tavrin", {{"portName", no_port}}},
        {"connect_printer", {{"port", no_port}}},
        {"write_and_read", {{"portName", no_port}, {"messageContent", "x"}}},
        {"write_to_port", {{"portName", no_port}, {"message", "x"}}},
        {"load_existing_files", {{"portName", no_port}}},
        {"test_selected_file", {{"portName", no_port}, {"fileName", "x"}}},
        {"load_and_test", {{"portName", no_port}, {"fileName", "x"}}},
        {"get_initial_process_message", Json::object()},
        {"printcode", {{"size", "Size 1"}, {"des", "d"}, {"qrdata", "q"}, {"datee", "01-05-2026"}, {"fc", "F"}, {"wo", "W"}, {"sno", "1"}}},
        {"gpio", {{"cd", "in"}, {"ip", "read"}, {"pin", "1"}}},
        {"report_cycle_phase", {{"phase", "testing"}}},
    };
    for (const bridge::Command& command : bridge::command_table()) {
        SCOPED_TRACE(std::string(command.name));
        auto given = args.find(command.name);
        ASSERT_NE(given, args.end()) << "list the arguments of " << command.name << " here";
        // Both streams are captured and discarded, since serial and printer commands print their
        // failures.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto answer = command.run(test_station(), given->second);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // Any failure except a server refusal is accepted; a missing port, for instance, does not
        // count.
        const std::string error = answer ? "" : answer.error();
        EXPECT_EQ(error.find("denied"), std::string::npos) << error;
    }
    // The changes above did land: their rows are in the trail.
    EXPECT_EQ(test_db::rows("SELECT COUNT(*) FROM audit_trail WHERE command IN ('register_user', 'delete_user_entry', "
                            "'add_part', 'update_part_by_number', 'delete_part_by_number', 'store_cycle_setting')"),
              (Rows{{"8"}}));
    // The database was reset, so the only report is the FAIL one saved through save_report_to_db.
    EXPECT_EQ(test_db::rows("SELECT result FROM report_table"), (Rows{{"FAIL"}}));
    // The temporary export folder is removed once the trail and report checks are done.
    std::filesystem::remove_all(exports);
}
