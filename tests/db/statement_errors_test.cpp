// The text of every command whose statement fails, as one table. A statement is made to fail by
// moving its table out of the way for a moment (RENAME TABLE, as the server's administrator over
// the private server's socket), so the server answers "Table '...' doesn't exist".
#include <gtest/gtest.h>

#include <functional>

#include "parts/parts.hpp"
#include "reports/reports.hpp"
#include "settings/station_settings.hpp"
#include "support/test_db.hpp"
#include "users/users.hpp"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using test_db::Admin;

// The server names a missing table together with its database, so this name builds both the RENAME
// statements and the expected text. It must be the database that the station's connection uses.
const std::string kDatabase = "tavrin_project";

// Moves a table away for its lifetime.
class TableAway {
public:
    // Renames the table to its name plus "_away" and renames it back in the destructor. Both
    // renames go through the administrator connection, which must outlive this object.
    TableAway(Admin& admin, std::string table) : admin_(admin), table_(std::move(table)) {
        admin_.run("RENAME TABLE " + kDatabase + "." + table_ + " TO " + kDatabase + "." + table_ + "_away");
    }
    // Runs when the scope ends, so the table is back in place before the next case, which may need
    // the same table present.
    ~TableAway() { admin_.run("RENAME TABLE " + kDatabase + "." + table_ + "_away TO " + kDatabase + "." + table_); }

private:
    Admin& admin_;
    std::string table_;
};

// A command that succeeds where it should fail yields "(succeeded)". That text fails the
// comparison readably, and no error is read from a success.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "(succeeded)" : result.error();
}

// One failing command: the table that is moved away, the command's name shown on a mismatch, a
// call that runs it, and the text the command puts before the server's message.
struct Case {
    const char* table;
    const char* command;
    std::function<std::string()> run;
    const char* prefix;  // before the server's text
};

// The only string argument each case passes. Every case expects the missing-table error, so its
// value does not change the answer.
const std::string s = "x";
// Some commands appear under more than one table. add_part's text shows which statement failed:
// part_name_add gives "DB Query Error: " and part_add gives "Failed to check existence in
// part_add: ". summarize_reports answers the same text whether report_table or report_blocks is
// missing, with s or empty as its fifth argument.
const Case kCases[] = {
    {"sign_up", "register_user", [] { return error_of(users::register_user(test_station().database, test_station().session, s, s, s)); }, "Database query error: "},
    {"sign_up", "login", [] { return error_of(users::login(test_station().database, s)); }, ""},
    {"sign_up", "fetch_user_entries", [] { return error_of(users::fetch_user_entries(test_station().database)); }, "Failed to fetch user data: "},
    {"sign_up", "delete_user_entry", [] { return error_of(users::delete_user_entry(test_station().database, test_station().session, s)); }, "Failed to delete user: "},
    {"sign_up", "verify_rejection_password", [] { return error_of(settings::verify_rejection_password(test_station().database, test_station().session, s)); }, "DB query error: "},
    {"user_logged", "login_update", [] { return error_of(users::login_update(test_station().database, s, s)); }, ""},
    {"user_logged", "ensure_single_logged_user", [] { return error_of(users::ensure_single_logged_user(test_station().database, test_station().session, s, s)); },
     "Failed to clear user_logged: "},
    {"user_logged", "get_logged_user", [] { return error_of(users::get_logged_user(test_station().database)); }, ""},
    {"user_logged", "getloggeduser", [] { return error_of(users::getloggeduser(test_station().database)); }, "DB error: "},
    {"user_logged", "get_userlogin", [] { return error_of(users::get_userlogin(test_station().database)); }, ""},
    {"part_name_add", "add_part", [] { return error_of(parts::add_part(test_station().database, test_station().session, s, s, s, s, s, 5, s)); }, "DB Query Error: "},
    {"part_name_add", "update_part_by_number", [] { return error_of(parts::update_part_by_number(test_station().database, test_station().session, s, s, s, s, "5", s)); },
     "Failed to update part: "},
    {"part_name_add", "update_part_limited_by_number", [] { return error_of(parts::update_part_limited_by_number(test_station().database, test_station().session, s, s, s)); },
     "Failed to update part: "},
    {"part_name_add", "delete_part_by_number", [] { return error_of(parts::delete_part_by_number(test_station().database, test_station().session, s)); }, "Failed to delete part: "},
    {"part_name_add", "delete_part_entry", [] { return error_of(parts::delete_part_entry(test_station().database, test_station().session, s)); }, "Failed to delete part entry: "},
    {"part_name_add", "get_part_names", [] { return error_of(parts::get_part_names(test_station().database)); }, ""},
    {"part_name_add", "get_part_details", [] { return error_of(parts::get_part_details(test_station().database, s)); }, ""},
    {"part_name_add", "fetch_part_name_entries", [] { return error_of(parts::fetch_part_name_entries(test_station().database)); },
     "Failed to fetch part name data: "},
    {"part_add", "add_part", [] { return error_of(parts::add_part(test_station().database, test_station().session, s, s, s, s, s, 5, s)); },
     "Failed to check existence in part_add: "},
    {"part_add", "get_or_insert_test_result_count", [] { return error_of(reports::get_or_insert_test_result_count(test_station().database, s)); },
     "Failed to fetch test counts: "},
    {"part_add", "update_test_result_count", [] { return error_of(reports::update_test_result_count(test_station().database, s, "fail_")); },
     "Failed to check existence: "},
    {"port_setting", "store_port_setting", [] { return error_of(settings::store_port_setting(test_station().database, test_station().session, s, s)); }, ""},
    {"port_setting", "get_port_setting", [] { return error_of(settings::get_port_setting(test_station().database)); }, ""},
    {"rejection_setting", "store_rejection_setting", [] { return error_of(settings::store_rejection_setting(test_station().database, test_station().session, s, s, s)); }, ""},
    {"rejection_setting", "get_rejection_setting", [] { return error_of(settings::get_rejection_setting(test_station().database)); }, ""},
    {"printer_setting", "store_printer_setting", [] { return error_of(settings::store_printer_setting(test_station().database, test_station().session, s, s)); }, ""},
    {"printer_setting", "get_printer_setting", [] { return error_of(settings::get_printer_setting(test_station().database)); }, ""},
    {"shift_setting", "store_shift_setting", [] { return error_of(settings::store_shift_setting(test_station().database, test_station().session, s, s, s, s)); }, ""},
    {"shift_setting", "get_shift_setting", [] { return error_of(settings::get_shift_setting(test_station().database)); }, ""},
    {"cycle_setting", "store_cycle_setting", [] { return error_of(settings::store_cycle_setting(test_station().database, test_station().session, s, s, s)); }, ""},
    {"cycle_setting", "get_cycle_setting", [] { return error_of(settings::get_cycle_setting(test_station().database)); }, ""},
    {"report_table", "save_report_to_db", [] { return error_of(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {s, s, s, s, s, s, s, s, s, s})); }, ""},
    {"report_table", "fetch_report_entries", [] { return error_of(reports::fetch_report_entries(test_station().database, test_station().kept_reports)); },
     "Failed to fetch report data: "},
    {"report_table", "count_report_entries", [] { return error_of(reports::count_report_entries(test_station().database, test_station().kept_reports)); },
     "Failed to fetch report data: "},
    {"report_table", "fetch_report_range", [] { return error_of(reports::fetch_report_range(test_station().database, test_station().kept_reports, 0, 10)); },
     "Failed to fetch report data: "},
    {"report_table", "summarize_reports", [] { return error_of(reports::summarize_reports(test_station().database, test_station().kept_reports, {}, {}, {}, {}, {})); },
     "Failed to fetch report data: "},
    {"report_table", "summarize_reports", [] { return error_of(reports::summarize_reports(test_station().database, test_station().kept_reports, {}, {}, s, {}, {})); },
     "Failed to fetch report data: "},
    {"report_blocks", "summarize_reports", [] { return error_of(reports::summarize_reports(test_station().database, test_station().kept_reports, {}, {}, {}, {}, {})); },
     "Failed to fetch report data: "},
    {"report_table", "fetch_report_block",
     [] { return error_of(reports::fetch_report_block(test_station().database, test_station().kept_reports, 0, 10, 10, {}, {}, {}, {}, {})); }, "Failed to fetch report data: "},
    {"report_table", "find_report_by_serial",
     [] { return error_of(reports::find_report_by_serial(test_station().database, test_station().kept_reports, s, {}, {}, {}, {}, {})); }, "Failed to fetch report data: "},
    {"report_table", "report_filter_choices", [] { return error_of(reports::report_filter_choices(test_station().database, test_station().kept_reports)); },
     "Failed to fetch report data: "},
};

}  // namespace

// One reset and one administrator connection serve all the cases. Each case restores its table
// before the next one runs.
TEST(StatementErrors, EachFailedStatementAnswersItsText) {
    test_db::reset_database();
    Admin admin;
    for (const Case& c : kCases) {
        std::string error;
        {
            TableAway away(admin, c.table);
            // Whatever the command prints is captured and discarded. Each CaptureStdout needs its
            // GetCapturedStdout before the next case, because Google Test allows only one stdout
            // capture at a time.
            CaptureStdout();
            error = c.run();
            GetCapturedStdout();
        }
        // Example: with sign_up away, register_user must answer "Database query error: Table
        // 'tavrin_project.sign_up' doesn't exist". An empty prefix means the command answers the
        // server's text alone.
        EXPECT_EQ(error, c.prefix + ("Table '" + kDatabase + "." + c.table + "' doesn't exist")) << c.command;
    }
}

// A failure part-way leaves what the earlier statements did: the catalogue row of add_part stays.
TEST(StatementErrors, AddPartKeepsItsCatalogueRowWhenTheCounterCheckFails) {
    // add_part writes its row to part_name_add before it checks part_add. With part_add moved away
    // the check fails, and the row written earlier is not undone.
    test_db::reset_database();
    Admin admin;
    {
        TableAway away(admin, "part_add");
        CaptureStdout();
        // The second argument, "P-1", is the part number that the catalogue row keeps and that the
        // query below reads back.
        ASSERT_FALSE(parts::add_part(test_station().database, test_station().session, "T-100", "P-1", "WO1", "FC1", "C1", 5, "QR"));
        GetCapturedStdout();
    }
    // The catalogue holds exactly the one row that the failed add_part wrote.
    EXPECT_EQ(test_db::rows("SELECT part_no FROM part_name_add"), (std::vector<std::vector<std::string>>{{"P-1"}}));
    // Once part_add is back in place it holds no row, so the failed check added nothing to the
    // counters.
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_add").empty());
}
