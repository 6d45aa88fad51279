// The station database from the shell: create it, register users, seed the demo, migrate.
//
//   station-db init [--socket PATH | --host HOST --port PORT --admin-user USER]
//                   [--database NAME] [--app-user USER] [--app-host HOST] [--config FILE]
//                   [--owner ACCOUNT] [--force]
//   station-db add-user --name NAME --role ROLE [--config FILE]
//   station-db seed-demo [--cell DIR] [--config FILE]
//   station-db migrate [--socket PATH | --host HOST --port PORT --admin-user USER] [--database NAME]
//   station-db migrate-passwords [--config FILE]
//   station-db export-reports [--from DATE] [--to DATE] [--part P] [--result R] [--operator NAME]
//                             [--format csv|json] [--config FILE]
//
// init creates the database on a server reached with administrator rights and writes the settings
// file. The administrator password, when one is needed, is read from STATION_DB_ADMIN_PASSWORD, else
// asked on the terminal without echo; as root on the server's own machine the root socket needs
// none. The application user gets only row rights on the station database, from the station host:
// 127.0.0.1 for a server on the station itself, else the address the server sees this connection
// come from (or --app-host). A new random password for it and a new password salt go into the
// settings file, mode 0600, owned by --owner when the station runs under another account. An
// existing database, application user or settings file is kept unless --force is given.
//
// migrate brings a database made by an older version of the station to the schema this one needs,
// in place and keeping every row, with the same administrator connection as init. Running it
// again, also after an interruption, finishes what is left. Stop the station while it runs: the
// station refuses to work on an older schema and keeps its reports on disk until it is done.
//
// The other commands work as the station does: they read the station's settings file (or --config
// FILE) and go through the station's own command functions, so passwords are hashed and refused
// exactly as the pages' commands do it. add-user reads the password from STATION_DB_USER_PASSWORD,
// else asks for it twice on the terminal without echo; never from the command line, where every
// process list would show it. Running add-user or seed-demo again changes nothing.
#include <mysql.h>
#include <sodium.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/json_text.hpp"
#include "bridge/records_json.hpp"
#include "bridge/station_context.hpp"
#include "common/hex.hpp"
#include "common/settings_file.hpp"
#include "db/database.hpp"
#include "db/parts.hpp"
#include "db/password_hash.hpp"
#include "db/report_export.hpp"
#include "db/schema.hpp"
#include "db/station_settings.hpp"
#include "db/users.hpp"

extern const char* const kSchemaSql;
extern const char* const kSeedSql;

namespace {

struct Options {
    std::string socket, host = "127.0.0.1", admin_user = "root", database = "tavrin_project";
    std::string app_user = "zozezize", app_host, config = StationSettings::system_path(), owner;
    unsigned port = 3306;
    bool force = false;
};

[[noreturn]] void die(const std::string& text) {
    std::cerr << "station-db: " << text << "\n";
    std::exit(1);
}

bool plain_name(const std::string& text) { return std::regex_match(text, std::regex("[A-Za-z0-9_]{1,64}")); }
bool host_name(const std::string& text) { return std::regex_match(text, std::regex("[A-Za-z0-9_.:%-]{1,255}")); }
unsigned port_of(const std::string& text) {
    if (!std::regex_match(text, std::regex("[0-9]{1,5}")) || std::stoul(text) > 65535) die(text + " is not a port number");
    return static_cast<unsigned>(std::stoul(text));
}
bool local_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// Reads one line from the terminal with echo off; the echo comes back on every path.
std::string ask_without_echo(const std::string& prompt) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) die("cannot switch off the terminal's echo");
    struct EchoBack {
        termios state;
        ~EchoBack() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &state); }
    } echo_back{saved};
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) die("cannot switch off the terminal's echo");
    std::cerr << prompt << std::flush;
    std::string line;
    std::getline(std::cin, line);
    std::cerr << "\n";
    return line;
}

// STATION_DB_ADMIN_PASSWORD, else asked on the terminal; none over the root socket or without one.
std::optional<std::string> admin_password(const Options& o) {
    if (const char* password = std::getenv("STATION_DB_ADMIN_PASSWORD")) return password;
    if (!o.socket.empty() || !isatty(STDIN_FILENO)) return std::nullopt;
    std::string password = ask_without_echo("Password of the administrator " + o.admin_user + " on " + o.host + ": ");
    if (password.empty()) return std::nullopt;
    return password;
}

class Admin {
public:
    Admin(const Options& o, const std::optional<std::string>& password) : handle_(mysql_init(nullptr)) {
        const char* secret = password ? password->c_str() : nullptr;
        unsigned timeout = 10;
        mysql_options(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        bool connected = o.socket.empty()
            ? mysql_real_connect(handle_, o.host.c_str(), o.admin_user.c_str(), secret, nullptr, o.port, nullptr, 0)
            : mysql_real_connect(handle_, "localhost", o.admin_user.c_str(), secret, nullptr, 0, o.socket.c_str(), 0);
        if (!connected) die(std::string("cannot connect as administrator: ") + mysql_error(handle_));
    }
    ~Admin() {
        if (handle_) mysql_close(handle_);
    }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    void run(const std::string& sql) {
        if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) die(std::string(mysql_error(handle_)) + "\n  in: " + sql);
        if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
    }
    bool database_exists(const std::string& name) {
        return !first_value("SHOW DATABASES LIKE '" + quote(name) + "'").empty();
    }
    bool account_exists(const std::string& user, const std::string& host) {
        return first_value("SELECT COUNT(*) FROM mysql.user WHERE User = '" + quote(user) + "' AND Host = '" +
                           quote(host) + "'") != "0";
    }
    // The host part of this connection's account as the server sees it: the station's address.
    std::string client_host() {
        std::string user = first_value("SELECT USER()");
        return user.substr(user.rfind('@') + 1);
    }
    // The administrator's connection as the station's statement interface; the Admin is done then.
    db::Connection take_connection() { return db::Connection(std::exchange(handle_, nullptr)); }
    std::string quote(const std::string& text) {
        std::string out(text.size() * 2 + 1, '\0');
        out.resize(mysql_real_escape_string(handle_, out.data(), text.data(), text.size()));
        return out;
    }

private:
    // The first column of the first row, empty when there is no row.
    std::string first_value(const std::string& sql) {
        if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) die(mysql_error(handle_));
        MYSQL_RES* result = mysql_store_result(handle_);
        if (!result) die(mysql_error(handle_));
        MYSQL_ROW row = mysql_fetch_row(result);
        std::string value = row && row[0] ? row[0] : "";
        mysql_free_result(result);
        return value;
    }
    MYSQL* handle_;
};

// Splits a SQL file into statements at the semicolons that end a line; drops comment lines.
std::vector<std::string> statements_of(const std::string& text) {
    std::vector<std::string> statements;
    std::string current, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
        current += line + "\n";
        auto last = line.find_last_not_of(" \t\r");
        if (line[last] == ';') {
            statements.push_back(current);
            current.clear();
        }
    }
    return statements;
}

// The account that is to read the settings file: its user and group ids.
struct Owner {
    uid_t uid;
    gid_t gid;
};
std::optional<Owner> owner_of(const std::string& account) {
    if (account.empty()) return std::nullopt;
    const passwd* entry = getpwnam(account.c_str());
    if (!entry) die("there is no account " + account);
    return Owner{entry->pw_uid, entry->pw_gid};
}

void write_settings(const Options& o, const std::optional<Owner>& owner, const std::string& app_password) {
    std::filesystem::path path(o.config);
    std::filesystem::create_directories(path.parent_path());
    std::string text = "# The station's settings. Keep this file private (mode 0600): it holds the database\n"
                       "# password and the salt of the stored user passwords.\n"
                       "[database]\nuser=" + o.app_user + "\npassword=" + app_password + "\nhost=" +
                       (o.socket.empty() ? o.host : std::string("127.0.0.1")) + "\nport=" + std::to_string(o.port) +
                       "\nname=" + o.database + "\n\n[security]\npassword_salt=" + random_hex(16) +
                       "\n\n[gpio]\n# chip=gpiochip0 on the station computer; simulated=FOLDER elsewhere\n";
    std::string temporary = o.config + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        chmod(temporary.c_str(), 0600);
        if (owner && chown(temporary.c_str(), owner->uid, owner->gid) != 0)
            die("cannot give " + temporary + " to " + o.owner + ": " + std::strerror(errno));
        out << text;
        if (!out) die("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

int init(Options o) {
    if (!plain_name(o.database) || !plain_name(o.app_user)) die("database and user names may hold only A-Z, a-z, 0-9 and _");
    if (!o.app_host.empty() && !host_name(o.app_host)) die("the application host is not a host name");
    if (!o.force && std::filesystem::exists(o.config)) die(o.config + " exists already (use --force to replace it)");
    std::optional<Owner> owner = owner_of(o.owner);

    Admin admin(o, admin_password(o));
    bool on_station = !o.socket.empty() || local_host(o.host);
    if (o.app_host.empty()) o.app_host = on_station ? "127.0.0.1" : admin.client_host();
    std::vector<std::string> hosts{o.app_host};
    if (o.app_host == "127.0.0.1") hosts.push_back("localhost");

    if (!o.force) {
        if (admin.database_exists(o.database)) die("the database " + o.database + " exists already (use --force to replace it)");
        for (const std::string& host : hosts)
            if (admin.account_exists(o.app_user, host))
                die("the user " + o.app_user + "@" + host + " exists already (use --force to give it a new password)");
    }
    admin.run("DROP DATABASE IF EXISTS `" + o.database + "`");
    admin.run("CREATE DATABASE `" + o.database + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    admin.run("USE `" + o.database + "`");
    for (const std::string& statement : statements_of(kSchemaSql)) admin.run(statement);
    for (const std::string& statement : statements_of(kSeedSql)) admin.run(statement);

    std::string app_password = random_hex(18);
    for (const std::string& host : hosts) {
        std::string account = "'" + o.app_user + "'@'" + admin.quote(host) + "'";
        admin.run("CREATE USER IF NOT EXISTS " + account);
        admin.run("ALTER USER " + account + " IDENTIFIED BY '" + admin.quote(app_password) + "'");
        admin.run("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + o.database + "`.* TO " + account);
    }
    write_settings(o, owner, app_password);
    std::cout << "Created the database " << o.database << " for " << o.app_user << "@" << o.app_host << " and wrote "
              << o.config << "\n";
    if (!owner && geteuid() == 0 && o.config == StationSettings::system_path())
        std::cout << "Only root can read it: give it to the account that runs the station with --owner ACCOUNT.\n";
    return 0;
}

// The options of init, or of migrate: the administrator's connection and the database.
const std::set<std::string> kMigrateOptions{"--socket", "--host", "--port", "--admin-user", "--database"};

Options server_options(const std::vector<std::string>& args, const std::set<std::string>& allowed = {}) {
    Options o;
    std::map<std::string, std::string*> texts{{"--socket", &o.socket},     {"--host", &o.host},
                                              {"--admin-user", &o.admin_user}, {"--database", &o.database},
                                              {"--app-user", &o.app_user}, {"--app-host", &o.app_host},
                                              {"--config", &o.config},     {"--owner", &o.owner}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!allowed.empty() && !allowed.count(args[i])) die("unknown option " + args[i]);
        if (args[i] == "--force") o.force = true;
        else if (args[i] == "--port" && i + 1 < args.size()) o.port = port_of(args[++i]);
        else if (texts.count(args[i]) && i + 1 < args.size()) *texts[args[i]] = args[i + 1], ++i;
        else die("unknown option " + args[i]);
    }
    return o;
}

int migrate(const Options& o) {
    if (!plain_name(o.database)) die("database names may hold only A-Z, a-z, 0-9 and _");
    Admin admin(o, admin_password(o));
    if (!admin.database_exists(o.database)) die("there is no database " + o.database + " (station-db init creates one)");
    admin.run("USE `" + o.database + "`");
    db::Connection conn = admin.take_connection();
    auto version = db::schema_version(conn);
    if (!version) die(version.error());
    const std::string current = std::to_string(db::kSchemaVersion), found = std::to_string(*version);
    if (*version > db::kSchemaVersion)
        die("the database " + o.database + " has schema version " + found + ", newer than this program's " + current +
            "; nothing changed");
    if (*version == db::kSchemaVersion) {
        std::cout << "The database " << o.database << " is at schema version " << current << ": nothing to do.\n";
        return 0;
    }
    std::cout << "Bringing the database " << o.database << " from schema version " << found << " to " << current
              << ":\n" << std::flush;
    auto upgraded = db::upgrade_schema(conn, [](const std::string& step) { std::cout << "  " << step << "\n" << std::flush; });
    if (!upgraded) die(upgraded.error() + "\nEach step done so far is done whole: run station-db migrate again to finish.");
    std::cout << "The database " << o.database << " is at schema version " << current << ".\n";
    return 0;
}

// ---- Commands through the station's own settings and command functions ---------------------

// "--key value" pairs after the command word; only `keys` are allowed.
std::map<std::string, std::string> options_of(const std::vector<std::string>& args,
                                              std::initializer_list<std::string> keys) {
    std::map<std::string, std::string> values;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (std::find(keys.begin(), keys.end(), args[i]) == keys.end()) die("unknown option " + args[i]);
        if (i + 1 >= args.size()) die(args[i] + " needs a value");
        values[args[i]] = args[i + 1];
    }
    return values;
}

// The station's world as the station itself builds it, with --config FILE as its settings file
// when given (else the station's own: $XDG_CONFIG_HOME/tavriner_vurovi/station.conf, else /etc).
std::unique_ptr<bridge::StationContext> station_of(const std::map<std::string, std::string>& options) {
    bridge::StationPlaces places = bridge::StationPlaces::from_environment();
    if (auto given = options.find("--config"); given != options.end()) {
        const std::filesystem::path file = std::filesystem::absolute(given->second);
        if (access(file.c_str(), R_OK) != 0) die("cannot read " + file.string() + ": " + std::strerror(errno));
        places.settings_files = {file.string()};
    }
    return std::make_unique<bridge::StationContext>(places);
}

template <class T>
T value_or_die(Result<T> result) {
    if (!result) die(result.error());
    return std::move(*result);
}
void or_die(const Result<void>& result) {
    if (!result) die(result.error());
}

const std::vector<std::string> kRoles{"Admin", "QC", "Supervisor", "Operator"};

// Registers the user through register_user, unless a user of this name and role holds this
// password already. Answers what happened.
Result<std::string> ensure_user(const db::Database& database, const std::string& name, const std::string& role,
                                const std::string& password) {
    auto holder = users::login(database, password);
    if (holder && (*holder)[0] == name && (*holder)[1] == role)
        return "User '" + name + "' (" + role + ") exists already with this password.";
    if (!holder && holder.error() != "Invalid password") return fail(holder.error());
    return users::register_user(database, name, password, role);
}

// STATION_DB_USER_PASSWORD, else typed twice on the terminal.
std::string new_password(const std::string& name) {
    std::string password;
    if (const char* given = std::getenv("STATION_DB_USER_PASSWORD")) {
        password = given;
    } else {
        if (!isatty(STDIN_FILENO)) die("no password: set STATION_DB_USER_PASSWORD or run station-db on a terminal");
        password = ask_without_echo("Password of " + name + ": ");
        if (ask_without_echo("The same password again: ") != password) die("the two passwords differ; nothing changed");
    }
    if (password.empty()) die("the password is empty; nothing changed");
    return password;
}

int add_user(const std::vector<std::string>& args) {
    auto options = options_of(args, {"--name", "--role", "--config"});
    const auto station = station_of(options);
    const std::string name = options["--name"], role = options["--role"];
    if (name.empty()) die("add-user needs --name NAME");
    if (std::find(kRoles.begin(), kRoles.end(), role) == kRoles.end())
        die("add-user needs --role Admin, QC, Supervisor or Operator");
    std::cout << value_or_die(ensure_user(station->database, name, role, new_password(name))) << "\n";
    return 0;
}

struct DemoUser {
    const char *name, *password, *role;
};
struct DemoPart {
    const char *tavrin_part_name, *part_no, *wo, *fc, *cable_id;
};
// The parts' Tavrin names are the programs the simulated tester is started with.
constexpr DemoUser kDemoUsers[] = {{"admin", "admin-1234", "Admin"},
                                   {"qc", "qc-1234", "QC"},
                                   {"supervisor", "super-1234", "Supervisor"},
                                   {"operator", "oper-1234", "Operator"}};
constexpr DemoPart kDemoParts[] = {{"TVR-100", "PN1001", "WO551", "FC1", "CB-1"},
                                   {"TVR-200", "PN2002", "WO552", "FC2", "CB-2"},
                                   {"TVR-300", "PN3003", "WO553", "FC3", "CB-3"}};

bool part_listed(const std::vector<parts::PartNameEntry>& catalogue, const std::string& part_no) {
    return std::any_of(catalogue.begin(), catalogue.end(),
                       [&](const parts::PartNameEntry& entry) { return entry.part_no == part_no; });
}

int seed_demo(const std::vector<std::string>& args) {
    auto options = options_of(args, {"--cell", "--config"});
    const auto station = station_of(options);
    const db::Database& database = station->database;

    for (const DemoUser& user : kDemoUsers)
        std::cout << value_or_die(ensure_user(database, user.name, user.role, user.password)) << "\n";

    const auto catalogue = value_or_die(parts::fetch_part_name_entries(database));
    for (const DemoPart& part : kDemoParts) {
        if (part_listed(catalogue, part.part_no)) {
            std::cout << "Part " << part.tavrin_part_name << " (" << part.part_no << ") exists already.\n";
            continue;
        }
        std::cout << value_or_die(parts::add_part(database, part.tavrin_part_name, part.part_no, part.wo, part.fc,
                                                  part.cable_id, 500, "Barcode"))
                  << "\n";
    }

    if (options.count("--cell")) {
        const std::filesystem::path cell = std::filesystem::absolute(options["--cell"]);
        or_die(settings::store_port_setting(database, cell / "tester", cell / "printer"));
    }
    // The cycle-start input on pin 1 (line 23), as the demo's banner tells how to press it.
    or_die(settings::store_cycle_setting(database, "true", "1", "2"));
    or_die(settings::store_rejection_setting(database, "true", "false", "false"));
    or_die(settings::store_printer_setting(database, "Size 1", "Barcode"));
    or_die(settings::store_shift_setting(database, "06:00", "14:00", "A", "500"));
    std::cout << "Stored the demo settings.\n";
    return 0;
}

// Hashes every stored password that is still in the clear (a database from before hashing).
int migrate_passwords(const std::vector<std::string>& args) {
    auto options = options_of(args, {"--config"});
    const auto station = station_of(options);
    auto conn = value_or_die(station->database.connect());
    // Compared byte for byte: the column's collation would take "Pear" and "pear " as one value.
    std::set<std::string> in_clear;
    for (const db::Row& row : value_or_die(conn.query("SELECT password FROM sign_up"))) {
        std::string stored = value_or_die(row.text(0));
        if (!password_hash::is_password_hash(stored)) in_clear.insert(std::move(stored));
    }
    std::uint64_t hashed = 0;
    for (const std::string& password : in_clear) {
        const std::string hash = value_or_die(password_hash::hash_password(station->settings, password));
        hashed += value_or_die(
            conn.execute("UPDATE sign_up SET password = ? WHERE password = BINARY ?", {hash, password}));
    }
    std::cout << "Hashed " << hashed << (hashed == 1 ? " password" : " passwords") << " stored in the clear.\n";
    return 0;
}

// The reports the options select, for the plant's systems: CSV as the report page's export writes
// it, or a JSON array of the records the report page reads. Streamed: any number of reports costs
// the same memory.
int export_reports(const std::vector<std::string>& args) {
    auto options = options_of(args, {"--from", "--to", "--part", "--result", "--operator", "--format", "--config"});
    const auto station = station_of(options);
    const std::string format = options.count("--format") ? options["--format"] : "csv";
    if (format != "csv" && format != "json") die("--format is csv or json");
    auto given = [&](const char* key) {
        auto value = options.find(key);
        return value == options.end() ? std::optional<std::string>() : std::optional<std::string>(value->second);
    };
    const auto filter = value_or_die(
        reports::filter_of(given("--from"), given("--to"), given("--part"), given("--result"), given("--operator")));
    auto conn = value_or_die(station->database.connect());

    std::ios::sync_with_stdio(false);
    const bool csv = format == "csv";
    std::cout << (csv ? reports::csv_header() : "[");
    bool first = true;
    auto exported = reports::for_each_selected(
        conn, filter, 0, INT64_MAX, UINT64_MAX, [&](const reports::StoredReport& report) -> Result<void> {
            if (csv) std::cout << reports::csv_row(report);
            else std::cout << (first ? "\n" : ",\n") << bridge::json_text(bridge::Json(report));
            first = false;
            if (!std::cout) return fail("cannot write to standard output");
            return {};
        });
    if (!csv) std::cout << (first ? "]\n" : "\n]\n");
    std::cout.flush();
    if (!exported) die(exported.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) die("libsodium cannot start");
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    if (command == "init") return init(server_options(args));
    if (command == "migrate") return migrate(server_options(args, kMigrateOptions));
    if (command == "add-user") return add_user(args);
    if (command == "seed-demo") return seed_demo(args);
    if (command == "migrate-passwords") return migrate_passwords(args);
    if (command == "export-reports") return export_reports(args);
    std::cerr << "usage: station-db init [--socket PATH | --host HOST --port PORT --admin-user USER]\n"
                 "                       [--database NAME] [--app-user USER] [--app-host HOST]\n"
                 "                       [--config FILE] [--owner ACCOUNT] [--force]\n"
                 "       station-db migrate [--socket PATH | --host HOST --port PORT --admin-user USER]\n"
                 "                          [--database NAME]\n"
                 "       station-db add-user --name NAME --role Admin|QC|Supervisor|Operator [--config FILE]\n"
                 "       station-db seed-demo [--cell DIR] [--config FILE]\n"
                 "       station-db migrate-passwords [--config FILE]\n"
                 "       station-db export-reports [--from DATE] [--to DATE] [--part P] [--result R]\n"
                 "                                 [--operator NAME] [--format csv|json] [--config FILE]\n";
    return 2;
}
