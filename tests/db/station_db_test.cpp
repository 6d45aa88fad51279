// station-db's commands run as the shell runs them: a child process against the test database,
// with the settings file the tests use (XDG_CONFIG_HOME, or --config).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/records_json.hpp"
#include "bridge/station_context.hpp"
#include "db/schema.hpp"
#include "reports/reports.hpp"
#include "settings/station_settings.hpp"
#include "support/test_db.hpp"
#include "users/password_hash.hpp"
#include "users/users.hpp"

using Rows = std::vector<std::vector<std::string>>;

namespace {

using test_program::Outcome;

// Runs `env ENVIRONMENT station-db ARGUMENTS` with no terminal on its input. The texts are the
// tests' own, free of single quotes.
Outcome station_db(const std::string& arguments, const std::string& environment = "") {
    return test_program::run("env -u STATION_DB_USER_PASSWORD " + environment + " " STATION_DB " " + arguments +
                             " </dev/null 2>&1");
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
    auto login = users::login(test_station().database, "red apple");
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

// One rule for every command's options: a command line the tool refuses for its form gets the
// text naming the option and the usage (exit code 2); one it accepts reaches the command, whose own
// refusals (exit code 1) show here which options it took.
TEST_F(StationDb, CommandLinesAreReadByOneRuleForEveryCommand) {
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavriner_vurovi/station.conf";
    std::string usage = station_db("").output;
    ASSERT_TRUE(usage.starts_with("usage: station-db init [--socket PATH")) << usage;
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"--help", 2, usage},
        {"inti --force", 2, usage},
        {"add-user --name ann --role Admin --password pear", 2, "station-db: unknown option --password\n" + usage},
        {"add-user --name ann --name bob --role Admin", 2, "station-db: --name is given twice\n" + usage},
        {"add-user --name ann --role", 2, "station-db: --role needs a value\n" + usage},
        {"add-user ann", 2, "station-db: unknown option ann\n" + usage},
        {"seed-demo --cell", 2, "station-db: --cell needs a value\n" + usage},
        {"migrate-passwords --force", 2, "station-db: unknown option --force\n" + usage},
        {"migrate --config " + config, 2, "station-db: unknown option --config\n" + usage},
        {"migrate --force", 2, "station-db: unknown option --force\n" + usage},
        {"init --force --force", 2, "station-db: --force is given twice\n" + usage},
        {"init --port", 2, "station-db: --port needs a value\n" + usage},
        {"export-reports --format csv --format json", 2, "station-db: --format is given twice\n" + usage},
        // Accepted: every option of the command, a value that looks like an option taken as a value.
        {"init --socket /no/such.sock --host db --port 3307 --admin-user admin --database d --app-user u "
         "--app-host h --group nogroup --config " + config,
         1, "station-db: " + config + " exists already (use --force to replace it)\n"},
        {"init --port 65536", 1, "station-db: 65536 is not a port number\n"},
        // Another computer is reached over TLS only, unless clear text is asked for.
        {"init --host 10.1.2.3", 1,
         "station-db: the server 10.1.2.3 is on another computer: give --ssl-ca FILE with its CA certificate (or "
         "--tls off to send everything in clear text)\n"},
        {"migrate --host 10.1.2.3 --ssl-cert c.pem --ssl-key k.pem", 1,
         "station-db: --ssl-cert and --ssl-key need --ssl-ca, the CA that signed the server's certificate\n"},
        {"migrate --tls maybe", 1, "station-db: --tls is on or off\n"},
        {"migrate --socket /no/such.sock --host db --port 3307 --admin-user admin --database bad-name", 1,
         "station-db: database names may hold only A-Z, a-z, 0-9 and _\n"},
        {"add-user --name --role --role Admin", 1,
         "station-db: no password: set STATION_DB_USER_PASSWORD or run station-db on a terminal\n"},
        {"add-user --config " + config + " --role Admin", 1, "station-db: add-user needs --name NAME\n"},
        {"export-reports --from 2026-05-01 --to 2026-05-31 --part P --result FAIL --operator ada --config " + config +
             " --format xml",
         1, "station-db: --format is csv or json\n"},
    };
    for (const Case& c : cases) {
        Outcome outcome = station_db(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments;
        EXPECT_EQ(outcome.output, c.output) << c.arguments;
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
        auto login = users::login(test_station().database, password);
        ASSERT_TRUE(login) << password << ": " << login.error();
        EXPECT_EQ((*login)[0], name);
    }
    EXPECT_EQ(test_db::rows("SELECT tavrin_part_name, part_no, day_target, print_type FROM part_name_add"),
              (Rows{{"TVR-100", "PN1001", "500", "Barcode"},
                    {"TVR-200", "PN2002", "500", "Barcode"},
                    {"TVR-300", "PN3003", "500", "Barcode"}}));
    EXPECT_EQ(settings::get_port_setting(test_station().database).value(),
              (std::array<std::string, 2>{"/tmp/demo-cell/tester", "/tmp/demo-cell/printer"}));
    EXPECT_EQ(settings::get_cycle_setting(test_station().database).value(), (std::array<std::string, 3>{"true", "1", "2"}));
    EXPECT_EQ(settings::get_rejection_setting(test_station().database).value(), (std::array<std::string, 3>{"true", "false", "false"}));
    EXPECT_EQ(settings::get_printer_setting(test_station().database).value(), (std::array<std::string, 2>{"Size 1", "Barcode"}));
    EXPECT_EQ(settings::get_shift_setting(test_station().database).value(), (std::array<std::string, 4>{"06:00", "14:00", "A", "500"}));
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
    ASSERT_TRUE(users::register_user(test_station().database, test_station().session, "hashed", "green fig", "Admin"));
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
        auto login = users::login(test_station().database, password);
        ASSERT_TRUE(login) << "'" << password << "': " << login.error();
        EXPECT_EQ((*login)[0], name);
    }

    Outcome again = station_db("migrate-passwords");
    EXPECT_EQ(again.output, "Hashed 0 passwords stored in the clear.\n");
}

// ---- Schema upgrades ----------------------------------------------------------------------------

namespace {

const std::string kOld = "tavrin_upgrade";  // a database beside the tests' own, made with an older schema

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string migrate(const std::string& database) {
    return "migrate --socket " + test_db::Admin::socket_path() + " --admin-user " + test_db::Admin::user() +
           " --database " + database;
}

// A database of an earlier schema (a file of fixtures/schemas) with its seed rows, which the
// station's user may use as the tests' own.
void make_older_database(const std::string& schema = "1-first") {
    test_db::Admin admin;
    admin.run("DROP DATABASE IF EXISTS " + kOld);
    admin.run("CREATE DATABASE " + kOld + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    admin.run("USE " + kOld);
    admin.run_script(text_of(SCHEMAS_DIR "/" + schema + ".sql"));
    admin.run_script(text_of(STATION_SEED_SQL));
    for (const auto& host : admin.rows("SELECT Host FROM mysql.user WHERE User = 'zozezize'"))
        admin.run("GRANT SELECT, INSERT, UPDATE, DELETE ON " + kOld + ".* TO 'zozezize'@'" + host[0] + "'");
}

// Every table's columns and indexes as the server describes them, and the version recorded.
Rows schema_of(const std::string& database) {
    test_db::Admin admin;
    Rows schema = admin.rows(
        "SELECT TABLE_NAME, ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLLATION_NAME "
        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + database + "' ORDER BY TABLE_NAME, ORDINAL_POSITION");
    for (auto& row : admin.rows("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME, SUB_PART, "
                                "INDEX_TYPE FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" + database +
                                "' ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX"))
        schema.push_back(row);
    // The audit trail's triggers, but for their owner: the administrator who made the database.
    for (auto& row : admin.rows("SELECT TRIGGER_NAME, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_TIMING, "
                                "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + database +
                                "' ORDER BY TRIGGER_NAME"))
        schema.push_back(row);
    for (auto& row : admin.rows("SELECT MAX(version) FROM " + database + ".schema_version")) schema.push_back(row);
    return schema;
}

// The table rights of the station's account on `database`, per host and table.
Rows rights_of(const std::string& database) {
    return test_db::Admin().rows("SELECT Host, Table_name, Table_priv FROM mysql.tables_priv WHERE Db = '" + database +
                                 "' AND User = 'zozezize' ORDER BY Host, Table_name");
}

// Every row but the counters' and the reports' keys; a report's serial is empty where the schema
// had none; the audit trail where the schema has one.
Rows rows_of(const std::string& database) {
    test_db::Admin admin(database);
    Rows all;
    for (const char* table : {"sign_up", "user_logged", "part_name_add", "port_setting", "rejection_setting",
                              "printer_setting", "shift_setting", "cycle_setting"})
        for (auto& row : admin.rows(std::string("SELECT * FROM ") + table)) all.push_back(row);
    for (auto& row : admin.rows("SELECT * FROM report_table ORDER BY id")) {
        row.resize(12, "");  // id, the ten columns, the serial
        all.push_back(row);
    }
    if (!admin.rows("SHOW TABLES LIKE 'audit_trail'").empty())
        for (auto& row : admin.rows("SELECT * FROM audit_trail ORDER BY id")) all.push_back(row);
    return all;
}

// A station on `database`: station-invoke with the tests' settings file naming that database (and
// any more settings), and a state folder of its own for reports it keeps.
struct Station {
    std::filesystem::path home;

    explicit Station(const std::string& database, const std::string& more_settings = "") {
        char pattern[] = "/tmp/station-invoked-XXXXXX";
        home = mkdtemp(pattern);
        std::filesystem::create_directories(home / "config/tavriner_vurovi");
        std::string settings = text_of(std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavriner_vurovi/station.conf");
        settings.replace(settings.find("name=tavrin_project"), 19, "name=" + database);
        std::ofstream(home / "config/tavriner_vurovi/station.conf") << settings << "\n" << more_settings;
    }
    ~Station() { std::filesystem::remove_all(home); }

    Outcome invoke(const std::string& command, const std::string& args = "{}") const {
        const std::string line = "env XDG_CONFIG_HOME=" + (home / "config").string() + " XDG_STATE_HOME=" +
                                 (home / "state").string() + " " STATION_INVOKE " " + command + " '" + args + "' 2>/dev/null";
        return test_program::run(line);
    }
};

const std::string kReports =
    "INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) VALUES "
    "('TVR-100', '2025-03-01', '06:00:01', 'A', 'Zoë Ångström', 'WO1', 'FC1', 'PASS', '(TestItem:10\r\nOK) PASS', 'PASS'), "
    "('TVR-100', '2025-03-01', '06:00:31', 'A', 'ada', 'WO1', 'FC1', 'FAIL', '(TestItem:01) FAIL', 'FAIL'), "
    "('TVR-200', '2025-03-02', '14:10:00', 'B', 'otto', 'WO2', 'FC2', 'PASS', REPEAT('x', 65000), 'PASS')";

}  // namespace

// From every schema that ever landed, and from states that an interrupted migration left behind,
// migrate ends at a database like a new one, key for key, with every row kept: reports of equal
// contents both stay and each report gets a key of its own; the counter rows that the first
// schema let one name have are merged, their counts added, and migrate says so.
TEST_F(StationDb, MigrateBringsEveryEarlierSchemaToTheCurrentOneAndKeepsEveryRow) {
    const Rows current = schema_of("tavrin_project");
    struct Case {
        std::string schema, done_before;
    };
    const std::vector<Case> cases = {
        {"1-first", ""},
        {"1-unique-keys", ""},
        {"1-unique-keys", "ALTER TABLE report_table ADD COLUMN serial TEXT NOT NULL DEFAULT '' AFTER error, "
                          "ADD INDEX by_serial (serial(255))"},
        {"1-unique-keys", "ALTER TABLE shift_setting MODIFY start_time TEXT NOT NULL, MODIFY end_time TEXT NOT NULL"},
        {"1-long-replies", ""},
        {"2", ""},
        {"2", "ALTER TABLE report_table ADD COLUMN report_key BINARY(16) NOT NULL DEFAULT "
              "(UNHEX(REPLACE(UUID(), '-', '')))"},
        {"3", ""},
        {"3", "ALTER TABLE report_table ADD COLUMN approved_by VARCHAR(255) NOT NULL DEFAULT ''"},
        {"4", "INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) VALUES "
              "('2026-05-01 08:00:00', 'ann', 'store_port_setting', '[]', '[]')"}};
    const Rows station_rights = rights_of("tavrin_project");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema + (c.done_before.empty() ? "" : " after " + c.done_before));
        make_older_database(c.schema);
        test_db::Admin admin(kOld);
        const bool first = c.schema == "1-first";
        admin.run(kReports);
        admin.run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                  "SELECT 'TVR-300', '2025-03-04', seq, 'C', 'otto', 'WO3', 'FC3', 'PASS', '', 'PASS' FROM seq_1_to_300");
        if (first)  // two parts in one second with the same reply, which the first schema took
            admin.run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                      "VALUES ('TVR-100', '2025-10-26', '02:30:00', 'A', 'ada', 'WO1', 'FC1', 'PASS', 'same', 'PASS'), "
                      "('TVR-100', '2025-10-26', '02:30:00', 'A', 'ada', 'WO1', 'FC1', 'PASS', 'same', 'PASS')");
        admin.run(first ? "INSERT INTO part_add VALUES ('TVR-100', 3, 1), ('TVR-200', 1, 1), ('TVR-100', 2, 0)"
                        : "INSERT INTO part_add VALUES ('TVR-100', 5, 1), ('TVR-200', 1, 1)");
        admin.run("UPDATE shift_setting SET start_time = '22:00', shift_name = 'Night'");
        admin.run("INSERT INTO sign_up (name, username, password, role) VALUES ('ann', 'ann', 'a hash', 'Admin')");
        admin.run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                  "VALUES ('TVR-100', 'PN1001', 'WO1', 'FC1', 'CB-1', 500, 'Barcode')");
        if (!c.done_before.empty()) admin.run(c.done_before);
        const Rows before = rows_of(kOld);
        const std::string from = c.schema.substr(0, 1);

        Outcome migrated = station_db(migrate(kOld));
        ASSERT_EQ(migrated.status, 0) << migrated.output;
        EXPECT_TRUE(migrated.output.starts_with("Bringing the database tavrin_upgrade from schema version " + from +
                                                " to " + std::to_string(db::kSchemaVersion) + ":\n"))
            << migrated.output;
        EXPECT_EQ(migrated.output.find("counter rows of 'TVR-100' merged into one: pass_ 5, fail_ 1\n") != std::string::npos,
                  first)
            << migrated.output;
        const bool keys_added_now =
            c.schema != "3" && c.schema != "4" && c.done_before.find("report_key") == std::string::npos;
        EXPECT_EQ(migrated.output.find("report_table: every report kept (" + std::string(first ? "305" : "303") +
                                       "), each with a key of its own\n") != std::string::npos,
                  keys_added_now)
            << migrated.output;
        EXPECT_TRUE(migrated.output.ends_with("The database tavrin_upgrade is at schema version " +
                                              std::to_string(db::kSchemaVersion) + ".\n"))
            << migrated.output;
        EXPECT_NE(migrated.output.find("the station's account 'zozezize'@'127.0.0.1' holds per table only"), std::string::npos)
            << migrated.output;
        EXPECT_EQ(schema_of(kOld), current);
        // The station's account holds what a new station's holds, per table, and nothing over the whole database.
        EXPECT_EQ(rights_of(kOld), station_rights);
        EXPECT_EQ(admin.rows("SELECT COUNT(*) FROM mysql.db WHERE Db = '" + kOld + "' AND User = 'zozezize'"), (Rows{{"0"}}));
        EXPECT_EQ(rows_of(kOld), before);
        EXPECT_EQ(admin.rows("SELECT * FROM part_add ORDER BY part_name"), (Rows{{"TVR-100", "5", "1"}, {"TVR-200", "1", "1"}}));
        EXPECT_EQ(admin.rows("SELECT COUNT(DISTINCT report_key) = COUNT(*) FROM report_table"), (Rows{{"1"}}));
        // The report list's first block is closed: the first 200 reports, one of them a FAIL.
        EXPECT_EQ(admin.rows("SELECT * FROM report_blocks"), (Rows{{"0", "1", "200", "199", "1"}}));

        Outcome again = station_db(migrate(kOld));
        EXPECT_EQ(again.output, "The database tavrin_upgrade is at schema version " +
                                    std::to_string(db::kSchemaVersion) + ": nothing to do.\n");
        EXPECT_EQ(rows_of(kOld), before);
    }
    Outcome missing = station_db(migrate("no_such_database"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "station-db: there is no database no_such_database (station-db init creates one)\n");
}

// Every command on an older database answers the text naming the migration; a report saved
// meanwhile is kept on disk and stored by the first command after it. Settings longer than the
// first schema's columns then fit.
TEST_F(StationDb, AStationRefusesAnOlderDatabaseUntilItIsMigratedAndLosesNoReport) {
    make_older_database();
    Station station(kOld);
    const std::string refusal =
        "\"The station database has schema version 1, and this station needs version " + std::to_string(db::kSchemaVersion) +
        ": an administrator brings it up to date with station-db migrate\"\n";
    EXPECT_EQ(station.invoke("login", R"({"pwd":"x"})").output, refusal);
    EXPECT_EQ(station.invoke("get_shift_setting").output, refusal);
    const std::string report =
        R"({"partNo":"TVR-100","date":"2025-03-03","time":"07:00:00","shift":"A","opName":"ada","wo":"WO1",)"
        R"("fc":"FC1","result":"PASS","resData":"(TestItem:10) PASS","error":"PASS","serial":"PN1001FC1WO103-03-2025004217"})";
    EXPECT_EQ(station.invoke("save_report_to_db", report).output, refusal);
    EXPECT_EQ(test_db::Admin(kOld).rows("SELECT COUNT(*) FROM report_table"), (Rows{{"0"}}));

    ASSERT_EQ(station_db(migrate(kOld)).status, 0);
    EXPECT_EQ(station.invoke("count_report_entries").output, "1\n");
    EXPECT_EQ(test_db::Admin(kOld).rows("SELECT part_no, date, time, op_name, result, serial FROM report_table"),
              (Rows{{"TVR-100", "2025-03-03", "07:00:00", "ada", "PASS", "PN1001FC1WO103-03-2025004217"}}));

    const std::string start = std::string(36, '6');
    Outcome stored = station.invoke("store_shift_setting", R"({"startTime":")" + start +
                                                                R"(","endTime":"14:00","shiftName":"A","shiftTarget":"500"})");
    EXPECT_EQ(stored.output, "null\n");
    EXPECT_EQ(station.invoke("get_shift_setting").output, "[\"" + start + "\",\"14:00\",\"A\",\"500\"]\n");
}

// ---- Export -----------------------------------------------------------------------------------------

// station-db export-reports and the report page's export write the same rows for the same filters;
// the JSON form holds the records the report page reads.
TEST_F(StationDb, ExportReportsWritesWhatThePagesExportWrites) {
    const std::string day = "2026-05-01";
    struct Saved {
        std::string part, date, op, result, res_data, serial;
    };
    const Saved saved[] = {
        {"TVR-100", day, "ada", "PASS", "(TestItem:10\r\nOK, \"fine\") PASS", "PN1FC1WO101-05-2026100001"},
        {"TVR-100", day, "=cmd|' /C calc'!A0", "FAIL", "-(TestItem:01) FAIL", "PN1FC1WO101-05-2026100002"},
        {"TVR-200", day, "Zoë", "PASS", "@(TestItem:10) PASS", ""},
        {"TVR-100", "2026-05-02", "ada", "PASS", "+(TestItem:10) PASS", "PN1FC1WO102-05-2026100003"},
        {"TVR-100", day, "otto", "PASS", "(TestItem:10) PASS", "PN1FC1WO101-05-2026100004"},
    };
    for (const Saved& s : saved)
        ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {s.part, s.date, "10:00:00", "A", s.op, "WO1", "FC1", s.result, s.res_data,
                                               s.result, s.serial}));
    char pattern[] = "/tmp/station-export-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const Station station("tavrin_project", "[export]\nfolder=" + folder + "\n");
    // One step of the page's export, as the page sends it, and its answer.
    auto export_step = [&](nlohmann::json args) {
        Outcome step = station.invoke("export_reports_to_drive", args.dump());
        auto answer = nlohmann::json::parse(step.output, nullptr, false);
        if (step.status != 0 || !answer.is_object()) ADD_FAILURE() << step.output;
        return answer.is_object() ? answer : nlohmann::json::object();
    };

    struct Case {
        std::string options;
        nlohmann::json filter;
        std::size_t reports;
    };
    const Case cases[] = {{"", nlohmann::json::object(), 5},
                          {"--part TVR-100 --from " + day + " --to " + day, {{"partNo", "TVR-100"}, {"from", day}, {"to", day}}, 3},
                          {"--part TVR-999", {{"partNo", "TVR-999"}}, 0}};
    for (const Case& c : cases) {
        Outcome cli = station_db("export-reports " + c.options);
        ASSERT_EQ(cli.status, 0) << cli.output;

        // The page exports what it shows in steps: the first creates the file, the next adds to it.
        auto summary = nlohmann::json::parse(station.invoke("summarize_reports", c.filter.dump()).output);
        ASSERT_EQ(summary["count"], c.reports) << summary;
        // One block here, so its start is written as a plain id: the export's first step ends just after it.
        const std::int64_t middle = summary["starts"].empty() ? 0 : summary["starts"][0].get<std::int64_t>() + 1;
        nlohmann::json args = c.filter;
        args["afterId"] = 0;
        args["toId"] = middle;
        auto first = export_step(args);
        EXPECT_EQ(first["folder"], folder);
        EXPECT_EQ(first["removable"], false);
        EXPECT_EQ(first["done"], true);
        args["file"] = first["file"];
        args["afterId"] = first["last_id"];
        args["toId"] = summary["last_id"];
        auto rest = export_step(args);
        EXPECT_EQ(first["written"].get<std::size_t>() + rest["written"].get<std::size_t>(), c.reports);
        EXPECT_EQ(text_of(first["file"].get<std::string>()), cli.output) << c.options;
    }
    EXPECT_EQ(station.invoke("export_reports_to_drive", R"({"file":"/etc/passwd","afterId":0,"toId":10})").output,
              "\"The export file /etc/passwd is not in the export folder " + folder + " any more: was the drive removed?\"\n");

    Outcome json = station_db("export-reports --format json --from 2026-05-02");
    ASSERT_EQ(json.status, 0) << json.output;
    const auto last = reports::fetch_report_block(test_station().database, test_station().kept_reports, 0, 1000000, 10, "2026-05-02", {}, {}, {}, {});
    EXPECT_EQ(nlohmann::ordered_json::parse(json.output), nlohmann::ordered_json(*last));
    EXPECT_EQ(station_db("export-reports --format json --part none").output, "[]\n");

    EXPECT_EQ(station_db("export-reports --from 2026-5-2").output,
              "station-db: Invalid date '2026-5-2': dates are written yyyy-mm-dd\n");
    EXPECT_EQ(station_db("export-reports --format xml").output, "station-db: --format is csv or json\n");
    std::filesystem::remove_all(folder);
}

// init writes the settings file as a new private file: a link planted where its temporary copy
// goes is removed, never followed, and the file has mode 0600 from its first byte.
TEST_F(StationDb, InitWritesTheSettingsFileWithoutFollowingAPlantedLink) {
    char pattern[] = "/tmp/station-db-init-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const std::filesystem::path config = folder / "station.conf", victim = folder / "victim";
    std::ofstream(victim) << "not the station's\n";
    std::filesystem::create_symlink(victim, folder / "station.conf.new");
    Outcome made = station_db("init --socket " + test_db::Admin::socket_path() +
                              " --database tavrin_init_test --app-user init_test --force --config " + config.string());
    EXPECT_EQ(made.status, 0) << made.output;
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not the station's\n");
    struct stat written {};
    ASSERT_EQ(lstat(config.c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode));
    EXPECT_EQ(written.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "station.conf.new"));

    // With --group the station's group may read it, never write it; the owner stays who ran init.
    group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    made = station_db("init --socket " + test_db::Admin::socket_path() + " --database tavrin_init_test --app-user "
                      "init_test --force --group " + std::string(own->gr_name) + " --config " + config.string());
    EXPECT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(lstat(config.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0640u);
    EXPECT_EQ(written.st_uid, geteuid());
    EXPECT_EQ(written.st_gid, getegid());
    EXPECT_EQ(station_db("init --socket /no/such.sock --group no_such_group_here --force --config " + config.string()).output,
              "station-db: there is no group no_such_group_here\n");
    test_db::Admin admin;
    admin.run("DROP DATABASE IF EXISTS tavrin_init_test");
    admin.run("DROP USER IF EXISTS 'init_test'@'127.0.0.1'");
    std::filesystem::remove_all(folder);
}

// seed-demo sets known passwords: on a database with any user it did not make (another name, a
// demo name with a password of the plant's own) it changes nothing and says why.
TEST_F(StationDb, SeedDemoRefusesADatabaseWithUsersItDidNotMake) {
    ASSERT_EQ(station_db("seed-demo").status, 0);
    for (const char* user : {"--name plant --role QC", "--name admin --role Admin"}) {
        SCOPED_TRACE(user);
        test_db::reset_database();
        ASSERT_EQ(station_db("seed-demo").status, 0);
        ASSERT_EQ(station_db(std::string("add-user ") + user, password_is("the plants own")).status, 0);
        const Rows before = all_rows();
        Outcome refused = station_db("seed-demo");
        EXPECT_EQ(refused.status, 1);
        const std::string who = std::string(user).find("plant") != std::string::npos ? "plant (QC)" : "admin (Admin)";
        EXPECT_EQ(refused.output, "station-db: this database holds users the demo did not make (" + who +
                                      "): seed-demo gives known passwords to demo users and fills only a database of "
                                      "its own; nothing changed\n");
        EXPECT_EQ(all_rows(), before);
    }
}

// station-db audit writes the trail in the order made, the days asked, as CSV (cells as the
// reports' export writes them) or JSON; the seed's own changes are named by the tool.
TEST_F(StationDb, AuditWritesTheTrail) {
    test_db::run("INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) VALUES "
                 "('2026-05-01 08:00:00', 'ann', 'store_port_setting', '[{\"tavrin_port\":\"a\"}]', '[{\"tavrin_port\":\"b\"}]'), "
                 "('2026-05-02 09:30:00', '=bob', 'delete_part_entry', '[{\"part_no\":\"P-1\"}]', '[]')");
    Outcome csv = station_db("audit");
    ASSERT_EQ(csv.status, 0) << csv.output;
    const std::string header = "ID,WHEN,WHO,COMMAND,BEFORE,AFTER\r\n";
    EXPECT_TRUE(csv.output.starts_with(header)) << csv.output;
    EXPECT_NE(csv.output.find(",2026-05-01 08:00:00,ann,store_port_setting,\"[{\"\"tavrin_port\"\":\"\"a\"\"}]\","
                              "\"[{\"\"tavrin_port\"\":\"\"b\"\"}]\"\r\n"),
              std::string::npos)
        << csv.output;
    EXPECT_LT(csv.output.find("ann"), csv.output.find("'=bob"));

    Outcome json = station_db("audit --format json --from 2026-05-02 --to 2026-05-02");
    ASSERT_EQ(json.status, 0) << json.output;
    auto rows = nlohmann::ordered_json::parse(json.output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["made_by"], "=bob");
    EXPECT_EQ(rows[0]["before"], nlohmann::ordered_json::parse(R"([{"part_no":"P-1"}])"));
    EXPECT_EQ(station_db("audit --from 2026-05-03").output, header);
    EXPECT_EQ(station_db("audit --from 2026-5-3").output, "station-db: Invalid date '2026-5-3': dates are written yyyy-mm-dd\n");
    EXPECT_EQ(station_db("audit --format xml").status, 1);
    Outcome unknown = station_db("audit --operator ann");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.output.starts_with("station-db: unknown option --operator\nusage:")) << unknown.output;

    test_db::reset_database();
    ASSERT_EQ(station_db("seed-demo").status, 0);
    auto seeded = nlohmann::ordered_json::parse(station_db("audit --format json").output);
    ASSERT_FALSE(seeded.empty());
    for (const auto& row : seeded) EXPECT_TRUE(row["made_by"].get<std::string>().starts_with("station-invoke (")) << row;
}

// init gives a reader account SELECT on the station database, without the password hashes, and
// the station's account only its rights per table.
TEST_F(StationDb, InitMakesAReadOnlyAccountForThePlantsSystems) {
    char pattern[] = "/tmp/station-db-reader-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    std::ofstream(folder / "reader-password") << "reader's pw\n";
    Outcome made = station_db("init --socket " + test_db::Admin::socket_path() +
                              " --database tavrin_reader_test --app-user reader_test_station --force --config " +
                              (folder / "station.conf").string() + " --reader quality_test --reader-host 127.0.0.1 "
                              "--reader-password-file " + (folder / "reader-password").string());
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output.find("reader's pw"), std::string::npos);
    test_db::Admin admin;
    EXPECT_EQ(admin.rows("SELECT Table_name, Table_priv, Column_priv FROM mysql.tables_priv WHERE Db = "
                         "'tavrin_reader_test' AND User = 'quality_test' AND Table_name IN ('report_table', 'sign_up') "
                         "ORDER BY Table_name"),
              (Rows{{"report_table", "Select", ""}, {"sign_up", "", "Select"}}));
    EXPECT_EQ(admin.rows("SELECT Column_name FROM mysql.columns_priv WHERE Db = 'tavrin_reader_test' AND User = "
                         "'quality_test' ORDER BY Column_name"),
              (Rows{{"name"}, {"role"}, {"username"}}));
    EXPECT_EQ(admin.rows("SELECT Table_priv FROM mysql.tables_priv WHERE Db = 'tavrin_reader_test' AND User = "
                         "'reader_test_station' AND Host = '127.0.0.1' AND Table_name IN ('report_table', 'audit_trail') "
                         "ORDER BY Table_name"),
              (Rows{{"Select"}, {"Select,Insert"}}));
    for (const char* statement : {"DROP DATABASE IF EXISTS tavrin_reader_test", "DROP USER IF EXISTS 'quality_test'@'127.0.0.1'",
                                  "DROP USER IF EXISTS 'reader_test_station'@'127.0.0.1'",
                                  "DROP USER IF EXISTS 'reader_test_station'@'localhost'"})
        admin.run(statement);
    std::filesystem::remove_all(folder);
}

namespace {

// What a station running as `uid` with the groups `groups` reads for its settings, with the system
// folder at `system_file`'s and the user's own file at `user_file`: the path it read, or why not.
// A child process takes the account; the answer comes back through a pipe.
std::string settings_read_as(uid_t uid, const std::vector<gid_t>& groups, const std::string& user_file,
                             const std::string& system_file) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string answer;
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(uid) != 0) {
            answer = "cannot take the account";
        } else {
            auto file = SettingsFile::load(bridge::StationPlaces::settings_to_read(user_file, system_file));
            answer = file ? "read " + file->path() + ": " + file->get("database", "user").value_or("")
                          : file.error();
        }
        [[maybe_unused]] auto written = write(ends[1], answer.data(), answer.size());
        _exit(0);
    }
    close(ends[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return answer;
}

}  // namespace

// A hardening umask before init must not let the station fall back to a settings file its own
// account controls: init makes the folder root's and the station group's (0750), the file 0640,
// whatever the umask; where the folder exists, in any form, no other settings file is read, and a
// folder the account cannot enter is named as the cause.
TEST_F(StationDb, UnderAHardeningUmaskInitKeepsTheSettingsFileTheOnlyOne) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another account and giving files to a group need root";
    char pattern[] = "/tmp/station-db-umask-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    const std::filesystem::path etc = root / "etc", folder = etc / "tavriner_vurovi", system_file = folder / "station.conf";
    const std::filesystem::path user_file = root / "config/tavriner_vurovi/station.conf";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(user_file.parent_path());
    // The operator's own file, open to all: it names another database user.
    std::ofstream(user_file) << "[database]\nuser=hostile\npassword=x\n";
    for (const auto& open : {root, etc, root / "config", user_file.parent_path()})
        std::filesystem::permissions(open, std::filesystem::perms(0755));
    std::filesystem::permissions(user_file, std::filesystem::perms(0644));
    const group* station_group = getgrnam("daemon");
    ASSERT_NE(station_group, nullptr);

    Outcome made = test_program::run("umask 077; " STATION_DB " init --socket " + test_db::Admin::socket_path() +
                                     " --database tavrin_init_test --app-user init_test --force --group daemon "
                                     "--config " + system_file.string() + " </dev/null 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    struct stat made_folder {}, made_file {};
    ASSERT_EQ(lstat(folder.c_str(), &made_folder), 0);
    ASSERT_EQ(lstat(system_file.c_str(), &made_file), 0);
    EXPECT_EQ(made_folder.st_mode & 07777, 0750u);
    EXPECT_EQ(made_file.st_mode & 07777, 0640u);
    EXPECT_EQ(made_folder.st_gid, station_group->gr_gid);
    EXPECT_EQ(made_file.st_gid, station_group->gr_gid);
    EXPECT_EQ(made_file.st_uid, 0u);

    const uid_t nobody = 65534;
    // The station's account (in the group) reads the system's file, never the user's.
    EXPECT_EQ(settings_read_as(nobody, {station_group->gr_gid}, user_file, system_file),
              "read " + system_file.string() + ": init_test");
    // An account outside the group is refused, naming the folder, and still never reads the user's.
    EXPECT_EQ(settings_read_as(nobody, {}, user_file, system_file),
              "Cannot read the settings file " + system_file.string() + ": its folder " + folder.string() +
                  " is not open to this account (Permission denied; station-db init makes it root's, mode 0750, "
                  "for the station's group)");
    // Whatever stands under the folder's name, it is the only place.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string answer;
    } forms[] = {
        {"an empty folder", [&] { std::filesystem::create_directory(folder); },
         "No settings file: create " + system_file.string() + " (station-db writes one)"},
        {"a file", [&] { std::ofstream(folder) << "x"; },
         "Cannot read the settings file " + system_file.string() + ": its folder " + folder.string() +
             " is not a folder"},
        {"a dangling link", [&] { std::filesystem::create_symlink(root / "nowhere", folder); },
         "No settings file: create " + system_file.string() + " (station-db writes one)"},
    };
    for (const auto& form : forms) {
        std::filesystem::remove_all(folder);
        form.make();
        EXPECT_EQ(settings_read_as(nobody, {}, user_file, system_file), form.answer) << form.name;
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(settings_read_as(nobody, {}, user_file, system_file), "read " + user_file.string() + ": hostile");

    test_db::Admin admin;
    admin.run("DROP DATABASE IF EXISTS tavrin_init_test");
    admin.run("DROP USER IF EXISTS 'init_test'@'127.0.0.1'");
    admin.run("DROP USER IF EXISTS 'init_test'@'localhost'");
    std::filesystem::remove_all(root);
}

// password-lock shows an account's count and lock, cut to the longest wait, and --clear ends both.
TEST_F(StationDb, PasswordLockShowsAndClearsTheCount) {
    char pattern[] = "/tmp/station-db-lock-XXXXXX";
    const std::filesystem::path state = mkdtemp(pattern);
    const std::filesystem::path file = state / "tavriner_vurovi/password-guard";
    std::filesystem::create_directories(file.parent_path());
    const auto year_ahead = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() + std::chrono::hours(24 * 365)).time_since_epoch());
    std::ofstream(file) << "7 " << year_ahead.count() << "\n";

    const std::string shown = station_db("password-lock --state-dir " + state.string()).output;
    EXPECT_TRUE(shown == file.string() + ": 7 wrong passwords in a row, locked for 900 s more\n" ||
                shown == file.string() + ": 7 wrong passwords in a row, locked for 899 s more\n")
        << shown;
    EXPECT_TRUE(std::filesystem::exists(file));  // showing changes nothing
    if (geteuid() == 0) {
        Outcome cleared = station_db("password-lock --clear --state-dir " + state.string());
        EXPECT_EQ(cleared.status, 0);
        EXPECT_TRUE(cleared.output.ends_with("Cleared: the station takes passwords again, and counts from zero.\n"))
            << cleared.output;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(station_db("password-lock --state-dir " + state.string()).output,
                  file.string() + ": no wrong passwords counted\n");
    }
    EXPECT_EQ(station_db("password-lock --user no_such_account_here").output,
              "station-db: there is no account no_such_account_here\n");
    EXPECT_EQ(station_db("password-lock --user root --state-dir " + state.string()).output,
              "station-db: --user and --state-dir name the same folder two ways: give one\n");
    std::filesystem::remove_all(state);
}

// A relative --ssl-ca is taken from the folder init runs in and kept as an absolute path. Over the
// socket the test server's certificate (it names 127.0.0.1 only) fails its check, and the refusal
// names the server and that file.
TEST_F(StationDb, ARelativeSslCaIsTakenAsAnAbsolutePath) {
    const std::filesystem::path tls = std::filesystem::canonical(test_db::Admin::socket_path()).parent_path() / "tls";
    char pattern[] = "/tmp/station-db-ca-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    Outcome made = test_program::run("cd '" + tls.parent_path().string() + "' && " STATION_DB " init --socket " +
                                     test_db::Admin::socket_path() + " --database tavrin_init_test --app-user "
                                     "init_test --force --ssl-ca tls/ca.pem --config " + (folder / "station.conf").string() +
                                     " </dev/null 2>&1");
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(made.output.ends_with(" (TLS to " + test_db::Admin::socket_path() + ", CA file " +
                                      (tls / "ca.pem").string() + ")\n"))
        << made.output;
    std::filesystem::remove_all(folder);
}
