// station-db's commands run as the shell runs them: a child process against the test database,
// with the settings file the tests use (XDG_CONFIG_HOME, or --config).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "db/password_hash.hpp"
#include "db/station_settings.hpp"
#include "db/users.hpp"
#include "support/test_db.hpp"

using Rows = std::vector<std::vector<std::string>>;

namespace {

struct Outcome {
    int status;
    std::string output;  // standard output and error
};

// Runs `env ENVIRONMENT station-db ARGUMENTS` with no terminal on its input. The texts are the
// tests' own, free of single quotes.
Outcome station_db(const std::string& arguments, const std::string& environment = "") {
    const std::string command = "env -u STATION_DB_USER_PASSWORD " + environment + " " STATION_DB " " + arguments +
                                " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string password_is(const std::string& password) { return "'STATION_DB_USER_PASSWORD=" + password + "'"; }

class StationDb : public ::testing::Test {
protected:
    void SetUp() override { test_db::reset_database(); }

    static Rows users() { return test_db::rows("SELECT name, username, role FROM sign_up"); }
    // Everything seed-demo may touch, to see that a second run changes nothing.
    static Rows all_rows() {
        Rows all;
        for (const char* table : {"sign_up", "part_name_add", "part_add", "port_setting", "rejection_setting",
                                  "printer_setting", "shift_setting", "cycle_setting"})
            for (auto& row : test_db::rows(std::string("SELECT * FROM ") + table)) all.push_back(row);
        return all;
    }
};

}  // namespace

TEST_F(StationDb, AddUserRegistersOnceAndRefusesAPasswordInUse) {
    Outcome added = station_db("add-user --name ann --role Admin", password_is("red apple"));
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(added.output, "User 'ann' registered successfully!\n");
    const std::string stored = test_db::rows("SELECT password FROM sign_up")[0][0];
    EXPECT_TRUE(password_hash::is_password_hash(stored)) << stored;
    auto login = users::login("red apple");
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(*login, (std::vector<std::string>{"ann", "Admin", "red apple"}));

    Outcome again = station_db("add-user --name ann --role Admin", password_is("red apple"));
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output, "User 'ann' (Admin) exists already with this password.\n");

    Outcome taken = station_db("add-user --name bob --role QC", password_is("red apple"));
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.output, "station-db: Oops! This password is already in use. Try a new one!\n");
    EXPECT_EQ(users(), (Rows{{"ann", "ann", "Admin"}}));
}

TEST_F(StationDb, AddUserRefusesBadRequestsAndStoresNothing) {
    struct Case {
        std::string arguments, environment, error;
    };
    const Case cases[] = {
        {"add-user --name ann --role Admin", "",
         "station-db: no password: set STATION_DB_USER_PASSWORD or run station-db on a terminal\n"},
        {"add-user --name ann --role Admin", password_is(""), "station-db: the password is empty; nothing changed\n"},
        {"add-user --name ann --role admin", password_is("pear"),
         "station-db: add-user needs --role Admin, QC, Supervisor or Operator\n"},
        {"add-user --role Admin", password_is("pear"), "station-db: add-user needs --name NAME\n"},
        {"add-user --name ann --role Admin --password pear", "", "station-db: unknown option --password\n"},
        {"add-user --name ann --role Admin --config /tmp/no-such/tavriner_vurovi/station.conf", password_is("pear"),
         "station-db: cannot read /tmp/no-such/tavriner_vurovi/station.conf: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Outcome refused = station_db(c.arguments, c.environment);
        EXPECT_EQ(refused.status, 1) << c.arguments;
        EXPECT_EQ(refused.output, c.error) << c.arguments;
    }
    EXPECT_EQ(users(), Rows{});
}

// --config reaches the same database when the environment names no settings file.
TEST_F(StationDb, AddUserReadsTheSettingsFileGivenByConfig) {
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavriner_vurovi/station.conf";
    Outcome added = station_db("add-user --name qa --role QC --config " + config,
                               "XDG_CONFIG_HOME=/tmp/no-settings-here " + password_is("pear"));
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(users(), (Rows{{"qa", "qa", "QC"}}));
}

TEST_F(StationDb, SeedDemoFillsTheDemoOnceAndPointsAtTheCell) {
    Outcome seeded = station_db("seed-demo --cell /tmp/demo-cell");
    ASSERT_EQ(seeded.status, 0) << seeded.output;

    EXPECT_EQ(users(), (Rows{{"admin", "admin", "Admin"},
                             {"qc", "qc", "QC"},
                             {"supervisor", "supervisor", "Supervisor"},
                             {"operator", "operator", "Operator"}}));
    for (auto [password, name] : {std::pair{"admin-1234", "admin"}, {"qc-1234", "qc"}, {"super-1234", "supervisor"},
                                  {"oper-1234", "operator"}}) {
        auto login = users::login(password);
        ASSERT_TRUE(login) << password << ": " << login.error();
        EXPECT_EQ((*login)[0], name);
    }
    EXPECT_EQ(test_db::rows("SELECT tavrin_part_name, part_no, day_target, print_type FROM part_name_add"),
              (Rows{{"TVR-100", "PN1001", "500", "Barcode"},
                    {"TVR-200", "PN2002", "500", "Barcode"},
                    {"TVR-300", "PN3003", "500", "Barcode"}}));
    EXPECT_EQ(settings::get_port_setting().value(),
              (std::array<std::string, 2>{"/tmp/demo-cell/tester", "/tmp/demo-cell/printer"}));
    EXPECT_EQ(settings::get_cycle_setting().value(), (std::array<std::string, 3>{"true", "1", "2"}));
    EXPECT_EQ(settings::get_rejection_setting().value(), (std::array<std::string, 3>{"true", "false", "false"}));
    EXPECT_EQ(settings::get_printer_setting().value(), (std::array<std::string, 2>{"Size 1", "Barcode"}));
    EXPECT_EQ(settings::get_shift_setting().value(), (std::array<std::string, 4>{"06:00", "14:00", "A", "500"}));
    for (const char* password : {"admin-1234", "qc-1234", "super-1234", "oper-1234"})
        EXPECT_EQ(seeded.output.find(password), std::string::npos) << seeded.output;

    const Rows before = all_rows();
    Outcome again = station_db("seed-demo --cell /tmp/demo-cell");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(all_rows(), before);
}

// Rows from before hashing: each is hashed by its exact bytes, though the column's collation
// takes the three apples for one value; hashed rows stay as they are.
TEST_F(StationDb, MigratePasswordsHashesEveryPasswordStillInTheClear) {
    ASSERT_TRUE(users::register_user("hashed", "green fig", "Admin"));
    const std::string hashed_before = test_db::rows("SELECT password FROM sign_up")[0][0];
    test_db::run(
        "INSERT INTO sign_up (name, username, password, role) VALUES ('a', 'a', 'Red apple', 'QC'), "
        "('b', 'b', 'red apple', 'QC'), ('c', 'c', 'red apple ', 'Operator'), ('d', 'd', '', 'Operator')");

    Outcome migrated = station_db("migrate-passwords");
    EXPECT_EQ(migrated.status, 0) << migrated.output;
    EXPECT_EQ(migrated.output, "Hashed 4 passwords stored in the clear.\n");
    for (const auto& row : test_db::rows("SELECT password FROM sign_up"))
        EXPECT_TRUE(password_hash::is_password_hash(row[0])) << row[0];
    EXPECT_EQ(test_db::rows("SELECT password FROM sign_up WHERE username = 'hashed'")[0][0], hashed_before);
    for (auto [password, name] : {std::pair{"Red apple", "a"}, {"red apple", "b"}, {"red apple ", "c"}, {"", "d"},
                                  {"green fig", "hashed"}}) {
        auto login = users::login(password);
        ASSERT_TRUE(login) << "'" << password << "': " << login.error();
        EXPECT_EQ((*login)[0], name);
    }

    Outcome again = station_db("migrate-passwords");
    EXPECT_EQ(again.output, "Hashed 0 passwords stored in the clear.\n");
}
