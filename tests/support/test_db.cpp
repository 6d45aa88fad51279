/*
 * Gives database tests two ways into the private server: the test station's own account, through
 * its settings file (connect, rows), and the operating-system administrator over the server's
 * socket (Admin, run, reset_database). The station is built lazily under one mutex from
 * $XDG_CONFIG_HOME's settings file, and use_settings_with swaps it for one built from a temporary
 * copy with extra lines. reset_database deletes the rows of a fixed list of tables as
 * administrator, runs the seed file's INSERT lines, and clears the audit trail last.
 * test_program::run runs a shell command through a pipe and returns its exit status and output.
 */
#include "support/test_db.hpp"

#include "reports/unsaved_reports.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>

namespace test_db {

namespace {
// Programs that use the test database without the tests' main (benchmarks, tools) keep their state
// files beside their settings too.
[[maybe_unused]] const bool kStateBesideSettings = [] {
    // Runs during static initialisation, before main, so the state folder is set before anything
    // can build a station; an XDG_STATE_HOME that is already set is left as it is.
    if (std::getenv("XDG_CONFIG_HOME") && !std::getenv("XDG_STATE_HOME")) keep_state_beside_settings();
    return true;
}();

// The station's own account, not Admin, so rows() sees only what that account may read; a failed
// connection becomes an exception that fails the test.
db::Connection connect() {
    auto connection = test_station().database.connect();
    if (!connection) throw std::runtime_error("test database: " + connection.error());
    return std::move(*connection);
}

// The test station's database, as its settings file names it.
std::string station_database() {
    // The schema name is taken from the settings file's database URL, so Admin works on the same
    // database the station uses.
    auto file = test_station().settings.file();
    if (!file) throw std::runtime_error("test database: " + file.error());
    auto url = db::database_url(*file);
    if (!url) throw std::runtime_error("test database: " + url.error());
    return url->name;
}
}  // namespace

// Overwrites any XDG_STATE_HOME: XDG_CONFIG_HOME=/tmp/t gives XDG_STATE_HOME=/tmp/t/state.
void keep_state_beside_settings() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"))
        setenv("XDG_STATE_HOME", (std::string(config) + "/state").c_str(), 1);
}

// As the administrator: the station's own account may not change reports or the audit trail, nor
// add or remove the rows of the single-row tables, and tests set up any rows they need.
void run(const std::string& sql) {
    // A new administrator connection for each statement; a failed name lookup and a failed
    // statement are both rethrown with the same prefix.
    try {
        Admin(station_database()).run(sql);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("test database: ") + error.what());
    }
}

std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto connection = connect();
    auto fetched = connection.query(sql);
    if (!fetched) throw std::runtime_error("test database: " + fetched.error() + "\n  in: " + sql);
    std::vector<std::vector<std::string>> out;
    for (const db::Row& row : *fetched) {
        std::vector<std::string> cells;
        // The row's width is not known beforehand, so cells are read until row.text reports "no
        // column"; any other error on a cell is recorded as "NULL".
        for (std::size_t c = 0;; ++c) {
            auto cell = row.text(c);
            if (!cell && cell.error().find("no column") != std::string::npos) break;
            cells.push_back(cell ? *cell : "NULL");
        }
        out.push_back(std::move(cells));
    }
    return out;
}

// Binding port 0 lets the kernel pick a free loopback port; getsockname reads that pick back, and
// closing the socket leaves the port with no listener, so a connection to it is refused.
unsigned closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

void reset_database() {
    // The kept-reports file goes first, so that no earlier test's unsaved reports are still
    // waiting to be stored.
    std::filesystem::remove(test_station().kept_reports.path());
    for (const char* table : {"sign_up", "user_logged", "part_name_add", "part_add", "port_setting",
                              "rejection_setting", "printer_setting", "shift_setting", "cycle_setting", "report_table", "report_blocks",
                              "counter_raises"})
        run(std::string("DELETE FROM ") + table);
    // Only lines that begin with "INSERT" are run, each cut at its last ';', so each seed
    // statement must fit on a single line.
    std::ifstream seed(STATION_SEED_SQL);
    std::string line;
    while (std::getline(seed, line))
        if (line.starts_with("INSERT")) run(line.substr(0, line.find_last_of(';')));
    // Last: the server's triggers record the deletes and the seed above.
    run("DELETE FROM audit_trail");
}

std::string Admin::socket_path() {
    // The socket lies in the parent of the settings folder: XDG_CONFIG_HOME=/tmp/run/config gives
    // /tmp/run/mysqld.sock.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config) throw std::runtime_error("XDG_CONFIG_HOME is not set: is this a DATABASE test?");
    return (std::filesystem::path(config).parent_path() / "mysqld.sock").string();
}

// The administrator account carries the effective user's login name, and the connection below
// passes no password.
std::string Admin::user() { return getpwuid(geteuid())->pw_name; }

// The connection is made without a default schema when the name is empty; on failure the handle is
// closed here, because a constructor that throws never reaches the destructor.
Admin::Admin(const std::string& database) : handle_(mysql_init(nullptr)) {
    mysql_options(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(handle_, "localhost", user().c_str(), nullptr, database.empty() ? nullptr : database.c_str(),
                            0, socket_path().c_str(), 0)) {
        std::string error = mysql_error(handle_);
        mysql_close(handle_);
        throw std::runtime_error("no administrator access to the private server: " + error);
    }
}

Admin::~Admin() { mysql_close(handle_); }

void Admin::run(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(handle_) + ("\n  in: " + sql));
    // Any result set is fetched and freed, so the connection can take its next statement.
    if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
}

// "CREATE TABLE t (\n  a INT\n);" runs as one statement; text after the last line ending in ';' is
// never run, and a "--" line is skipped even inside a statement.
void Admin::run_script(const std::string& text) {
    std::istringstream in(text);
    std::string statement;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("--")) continue;
        statement += line + "\n";
        if (line.ends_with(";")) {
            run(statement);
            statement.clear();
        }
    }
}

// A statement without a result set gives no rows; the lengths keep cells whole even when they hold
// NUL bytes.
std::vector<std::vector<std::string>> Admin::rows(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(handle_) + ("\n  in: " + sql));
    MYSQL_RES* result = mysql_store_result(handle_);
    std::vector<std::vector<std::string>> out;
    if (!result) return out;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        std::vector<std::string> cells;
        for (unsigned c = 0; c < columns; ++c) cells.push_back(row[c] ? std::string(row[c], lengths[c]) : "NULL");
        out.push_back(std::move(cells));
    }
    mysql_free_result(result);
    return out;
}

}  // namespace test_db

#include <cstdlib>
#include <filesystem>

namespace test_settings {

namespace {

std::filesystem::path test_config_home() {
    const char* home = std::getenv("XDG_CONFIG_HOME");
    if (!home) throw std::runtime_error("XDG_CONFIG_HOME is not set: is this a DATABASE test?");
    return home;
}

// The program's station, made by whichever thread asks first (tests start threads that do).
std::mutex station_guard;
// Both contexts are built from the same places: station serves test_station(), tools_station
// serves test_tools_station().
std::unique_ptr<bridge::StationContext> station, tools_station;

// The caller holds station_guard; both contexts are replaced together, and the state folder stays
// $XDG_CONFIG_HOME/state even for a copied settings file.
void use_station(const std::filesystem::path& settings_file) {
    const auto places = bridge::StationPlaces::with_settings(settings_file, test_config_home() / "state");
    station = std::make_unique<bridge::StationContext>(places);
    tools_station = std::make_unique<bridge::StationContext>(places);
}

}  // namespace

void use_settings_with(const std::string& extra) {
    std::filesystem::path source = test_config_home() / "tavriner_vurovi/station.conf";
    // mkdtemp makes a new folder for each call; the copy holds the original text, a line break,
    // then `extra`, so the added lines come after every original line.
    char pattern[] = "/tmp/station-settings-XXXXXX";
    std::filesystem::path copy_home = mkdtemp(pattern);
    std::filesystem::create_directories(copy_home / "tavriner_vurovi");
    std::ifstream in(source);
    std::ofstream out(copy_home / "tavriner_vurovi/station.conf");
    out << in.rdbuf() << "\n" << extra << "\n";
    out.close();
    // Only the swap is locked: the copy is written before any other thread can see it.
    std::lock_guard lock(station_guard);
    use_station(copy_home / "tavriner_vurovi/station.conf");
}

}  // namespace test_settings

bridge::StationContext& test_station() {
    // The first caller, from whichever thread, builds both contexts; later calls return the same
    // one.
    std::lock_guard lock(test_settings::station_guard);
    if (!test_settings::station)
        test_settings::use_station(test_settings::test_config_home() / "tavriner_vurovi/station.conf");
    return *test_settings::station;
}

bridge::StationContext& test_tools_station() {
    // Makes sure both contexts exist first; test_station's lock is released on return, so locking
    // again does not deadlock on the non-recursive mutex.
    test_station();
    std::lock_guard lock(test_settings::station_guard);
    return *test_settings::tools_station;
}

namespace test_program {

// Output is read in 4096-byte chunks until end of file, then pclose gives the status: WEXITSTATUS
// when the command exited, -1 when a signal ended it.
Outcome run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace test_program
