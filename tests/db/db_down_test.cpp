// Every database command when the server cannot be reached: its connection-failure text, and no
// statement attempted. The station here has a settings file that points at a port where nothing
// listens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "db/database.hpp"
#include "parts/parts.hpp"
#include "reports/reports.hpp"
#include "reports/unsaved_reports.hpp"
#include "settings/station_settings.hpp"
#include "support/test_db.hpp"
#include "users/users.hpp"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Fixture shared by the suite: one station whose settings file points the database at a port where
// no server answers. It is built once before any test and removed after all of them.
class ServerDown : public ::testing::Test {
protected:
    // Makes a fresh temporary home and writes the settings file into its tavriner_vurovi folder.
    // Only then does it build the station, because the station is given that file's path, with a
    // state folder beside it.
    static void SetUpTestSuite() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/db-down-test-XXXXXX";
        home = mkdtemp(pattern);
        std::filesystem::create_directories(home / "tavriner_vurovi");
        // The port comes from test_db::closed_port(), so every connect in this suite fails at the
        // client library. The salt only gives the security section a value to read.
        std::ofstream(home / "tavriner_vurovi/station.conf")
            << "[database]\nuser=zozezize\npassword=any\nhost=127.0.0.1\nport=" << test_db::closed_port()
            << "\nname=tavrin_project\n\n[security]\npassword_salt=00112233445566778899aabbccddeeff\n";
        station = std::make_unique<bridge::StationContext>(
            bridge::StationPlaces::with_settings(home / "tavriner_vurovi/station.conf", home / "state"));
    }
    // The station is reset before the folder is removed, since it was built with paths inside that
    // folder.
    static void TearDownTestSuite() {
        station.reset();
        std::filesystem::remove_all(home);
    }
    // Static inline members let down_station and every test of the suite reach the single station
    // without a fixture instance.
    static inline std::filesystem::path home;
    static inline std::unique_ptr<bridge::StationContext> station;
    // Friend so that the free function below may read the protected station pointer.
    friend bridge::StationContext& down_station();
};

// Dereferences the pointer, so it is valid only between SetUpTestSuite and TearDownTestSuite.
bridge::StationContext& down_station() { return *ServerDown::station; }

// Turns any Result into text for comparison. A success yields "(succeeded)", which matches no
// expected failure text, so a command that wrongly succeeds fails its case and is named in the
// message.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "(succeeded)" : result.error();
}

// One command under test: its name for messages, a closure that runs it against the down station,
// and the error, standard output and standard error it must give. logged defaults to empty, so
// most rows give four values.
struct Case {
    const char* command;
    std::function<std::string()> run;
    std::string prefix;   // before the client library's text
    std::string printed;  // on standard output, before the connection was tried
    std::string logged = "";  // on standard error
};

}  // namespace

// Learns the client library's own failure text from a bare connect. Each command's error must then
// be exactly its prefix followed by that same text, so no command may reword, shorten or replace
// it.
TEST_F(ServerDown, EveryCommandAnswersItsConnectionFailureText) {
    auto connection = down_station().database.connect();
    ASSERT_FALSE(connection);
    const std::string library_text = connection.error();
    // Checks that the text really is a connection failure; otherwise every case would be compared
    // against some other error.
    EXPECT_NE(library_text.find("Can't connect"), std::string::npos) << library_text;

    // One short string fills every text parameter. No statement is attempted, so the values matter
    // only where a command prints them.
    const std::string s = "x";
    // Closures that use s capture by reference; the rest capture nothing. Across the list, only
    // register_user, delete_user_entry, delete_part_entry and add_part carry a prefix. Only
    // add_part and update_test_result_count print before connecting, and only save_report_to_db
    // logs. For example, add_part must print its "Checking if part exists" line with P-1, then
    // answer "DB Connection Error: " plus the library text.
    const Case cases[] = {
        {"register_user", [&] { return error_of(users::register_user(down_station().database, down_station().session, s, s, s)); }, "Database connection error: ", ""},
        {"login", [&] { return error_of(users::login(down_station().database, s)); }, "", ""},
        {"login_update", [&] { return error_of(users::login_update(down_station().database, s, s)); }, "", ""},
        {"ensure_single_logged_user", [&] { return error_of(users::ensure_single_logged_user(down_station().database, down_station().session, s, s)); }, "", ""},
        {"get_logged_user", [] { return error_of(users::get_logged_user(down_station().database)); }, "", ""},
        {"getloggeduser", [] { return error_of(users::getloggeduser(down_station().database)); }, "", ""},
        {"get_userlogin", [] { return error_of(users::get_userlogin(down_station().database)); }, "", ""},
        {"fetch_user_entries", [] { return error_of(users::fetch_user_entries(down_station().database)); }, "", ""},
        {"delete_user_entry", [&] { return error_of(users::delete_user_entry(down_station().database, down_station().session, s)); }, "DB Error: ", ""},
        {"add_part", [&] { return error_of(parts::add_part(down_station().database, down_station().session, s, "P-1", s, s, s, 5, s)); }, "DB Connection Error: ",
         "Checking if part exists with part number: P-1\n"},
        {"update_part_by_number", [&] { return error_of(parts::update_part_by_number(down_station().database, down_station().session, s, s, s, s, "5", s)); }, "", ""},
        {"update_part_limited_by_number", [&] { return error_of(parts::update_part_limited_by_number(down_station().database, down_station().session, s, s, s)); }, "", ""},
        {"delete_part_by_number", [&] { return error_of(parts::delete_part_by_number(down_station().database, down_station().session, s)); }, "", ""},
        {"delete_part_entry", [&] { return error_of(parts::delete_part_entry(down_station().database, down_station().session, s)); }, "DB Error: ", ""},
        {"get_part_names", [] { return error_of(parts::get_part_names(down_station().database)); }, "", ""},
        {"get_part_details", [&] { return error_of(parts::get_part_details(down_station().database, s)); }, "", ""},
        {"fetch_part_name_entries", [] { return error_of(parts::fetch_part_name_entries(down_station().database)); }, "", ""},
        {"store_port_setting", [&] { return error_of(settings::store_port_setting(down_station().database, down_station().session, s, s)); }, "", ""},
        {"get_port_setting", [] { return error_of(settings::get_port_setting(down_station().database)); }, "", ""},
        {"store_rejection_setting", [&] { return error_of(settings::store_rejection_setting(down_station().database, down_station().session, s, s, s)); }, "", ""},
        {"get_rejection_setting", [] { return error_of(settings::get_rejection_setting(down_station().database)); }, "", ""},
        {"store_printer_setting", [&] { return error_of(settings::store_printer_setting(down_station().database, down_station().session, s, s)); }, "", ""},
        {"get_printer_setting", [] { return error_of(settings::get_printer_setting(down_station().database)); }, "", ""},
        {"store_shift_setting", [&] { return error_of(settings::store_shift_setting(down_station().database, down_station().session, s, s, s, s)); }, "", ""},
        {"get_shift_setting", [] { return error_of(settings::get_shift_setting(down_station().database)); }, "", ""},
        {"store_cycle_setting", [&] { return error_of(settings::store_cycle_setting(down_station().database, down_station().session, s, s, s)); }, "", ""},
        {"get_cycle_setting", [] { return error_of(settings::get_cycle_setting(down_station().database)); }, "", ""},
        {"verify_rejection_password", [&] { return error_of(settings::verify_rejection_password(down_station().database, down_station().session, s)); }, "", ""},
        {"get_or_insert_test_result_count", [&] { return error_of(reports::get_or_insert_test_result_count(down_station().database, s)); }, "", ""},
        {"update_test_result_count", [&] { return error_of(reports::update_test_result_count(down_station().database, s, "pass_")); }, "",
         "Job count function called\n"},
        {"save_report_to_db", [&] { return error_of(reports::save_report_to_db(down_station().database, down_station().kept_reports, down_station().session, down_station().metrics, {s, s, s, s, s, s, s, s, s, s})); }, "", "",
         "A report is kept in " + down_station().kept_reports.path() + " until the database answers\n"},
        {"fetch_report_entries", [] { return error_of(reports::fetch_report_entries(down_station().database, down_station().kept_reports)); }, "", ""},
        {"count_report_entries", [] { return error_of(reports::count_report_entries(down_station().database, down_station().kept_reports)); }, "", ""},
        {"fetch_report_range", [] { return error_of(reports::fetch_report_range(down_station().database, down_station().kept_reports, 0, 10)); }, "", ""},
        {"summarize_reports", [] { return error_of(reports::summarize_reports(down_station().database, down_station().kept_reports, {}, {}, {}, {}, {})); }, "", ""},
        {"fetch_report_block", [] { return error_of(reports::fetch_report_block(down_station().database, down_station().kept_reports, 0, 10, 10, {}, {}, {}, {}, {})); }, "", ""},
        {"find_report_by_serial", [&] { return error_of(reports::find_report_by_serial(down_station().database, down_station().kept_reports, s, {}, {}, {}, {}, {})); }, "", ""},
        {"report_filter_choices", [] { return error_of(reports::report_filter_choices(down_station().database, down_station().kept_reports)); }, "", ""},
    };
    // Both streams are captured around each run, so whatever one command prints or logs is checked
    // against that command alone.
    for (const Case& c : cases) {
        CaptureStdout();
        CaptureStderr();
        const std::string error = c.run();
        // Reading the captured text ends each capture. Both are read before the next iteration
        // begins new ones.
        const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        // The command's name is streamed into each failure message, so a mismatch shows which
        // command broke.
        EXPECT_EQ(error, c.prefix + library_text) << c.command;
        EXPECT_EQ(out, c.printed) << c.command;
        EXPECT_EQ(err, c.logged) << c.command;
    }
}

// Two reports saved while the server is down must both fail to the caller. Both must also land in
// the kept-reports file, one JSON line each, in the order they were saved.
TEST_F(ServerDown, ReportsThatCannotBeStoredAreKeptInOrderOnDisk) {
    // Removes a file an earlier test may have left, such as the save_report_to_db case above, so
    // the count below sees only this test's lines.
    std::filesystem::remove(down_station().kept_reports.path());
    // Each save logs where its report is kept; that text is captured here and discarded.
    CaptureStderr();
    // The first report carries an eleventh value, its serial. The second has ten, and its kept
    // serial is expected empty.
    auto first = reports::save_report_to_db(down_station().database, down_station().kept_reports, down_station().session, down_station().metrics, {"P-1", "2026-12-16", "10:00:00", "A", "ada", "W1", "F1", "PASS", "ok\r\n", "PASS",
                                            std::string("P-1F1W116-12-2026004211")});
    auto second = reports::save_report_to_db(down_station().database, down_station().kept_reports, down_station().session, down_station().metrics, {"P-2", "2026-12-16", "10:00:09", "A", "ada", "W1", "F1", "FAIL", "\"q\"", "FAIL"});
    GetCapturedStderr();
    EXPECT_NE(error_of(first).find("Can't connect"), std::string::npos);  // the page still shows the failure
    EXPECT_NE(error_of(second).find("Can't connect"), std::string::npos);
    std::ifstream kept(down_station().kept_reports.path());
    std::stringstream text;
    text << kept.rdbuf();
    // Each line: the report's columns, its serial, its own key (32 hexadecimal digits), who approved
    // it (none here: a tool's session holds no approval) and the station (the host name).
    char host[256] = {};
    // The buffer starts zeroed and its length is passed one short, so the name stays terminated
    // even if gethostname cuts it off.
    gethostname(host, sizeof host - 1);
    std::vector<nlohmann::json> lines;
    // Each line is parsed as JSON on its own. A line that does not parse throws, which fails the
    // test.
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << text.str();
    // Expected columns with the key left out: ten report values, the serial, an empty approver and
    // the host name.
    const std::vector<std::vector<std::string>> reports{
        {"P-1", "2026-12-16", "10:00:00", "A", "ada", "W1", "F1", "PASS", "ok\r\n", "PASS", "P-1F1W116-12-2026004211", "", host},
        {"P-2", "2026-12-16", "10:00:09", "A", "ada", "W1", "F1", "FAIL", "\"q\"", "FAIL", "", "", host}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto columns = lines[i].get<std::vector<std::string>>();
        // Fourteen columns: ten values, the serial, the key, the approver and the host. The key at
        // index 11 is random, so it is checked by its shape and erased before the columns are
        // compared.
        ASSERT_EQ(columns.size(), 14u);
        const std::string key = columns[11];
        columns.erase(columns.begin() + 11);
        EXPECT_EQ(columns, reports[i]);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
    // Differing keys show that each kept report gets its own key, not one shared by the file or
    // the session.
    EXPECT_NE(lines[0][11], lines[1][11]);
}
