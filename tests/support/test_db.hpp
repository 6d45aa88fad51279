#pragma once
// Helpers for tests that run against the private MariaDB server.
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

#include "bridge/station_context.hpp"
#include "db/database.hpp"

namespace test_db {

// The station keeps state files (reports waiting for the database) under XDG_STATE_HOME: in tests,
// beside the test settings ($XDG_CONFIG_HOME/state), never in the home folder of whoever runs them.
void keep_state_beside_settings();

// Empties every table and puts back the seed rows of the single-row tables.
void reset_database();

// Runs one statement (no parameters) as the server's administrator on the test station's database,
// and fails the test if it fails.
void run(const std::string& sql);

// The rows of a query, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> rows(const std::string& sql);

// A local port that nothing listens on (the kernel's pick, closed again at once): a database
// server that is down.
unsigned closed_port();
// The private server's administrator: the operating-system user that installed it, over the
// server's socket. Each method throws on a failed statement.
class Admin {
public:
    explicit Admin(const std::string& database = "");
    ~Admin();
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    void run(const std::string& sql);
    // Runs a SQL file's text: statements end with ';' at a line end, lines starting "--" are left out.
    void run_script(const std::string& text);
    std::vector<std::vector<std::string>> rows(const std::string& sql);

    static std::string socket_path();
    static std::string user();

private:
    MYSQL* handle_;
};

}  // namespace test_db

// This test program's station, as the station builds its own: the test database's settings file
// ($XDG_CONFIG_HOME/tavriner_vurovi/station.conf, the slot the tests' main took), its state beside
// it ($XDG_CONFIG_HOME/state). Made at the first use.
bridge::StationContext& test_station();
// The same station as its tools see it (station-invoke): no login session binds it, every command
// runs. Tests set up their rows through it.
bridge::StationContext& test_tools_station();

namespace test_program {

struct Outcome {
    int status;          // the exit status, -1 when it did not exit
    std::string output;  // what it wrote to the pipe (standard error too where `command` says 2>&1)
};

// Runs `command` with the shell to its end.
Outcome run(const std::string& command);

}  // namespace test_program

namespace test_settings {

// Gives this program a new station whose settings file is a copy of the test settings with `extra`
// appended (for instance "[gpio]\nsimulated=/tmp/x\n"). Call it before anything uses the station:
// the old one goes.
void use_settings_with(const std::string& extra);

}  // namespace test_settings
