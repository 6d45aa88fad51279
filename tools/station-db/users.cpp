// add-user and migrate-passwords work as the station does: they read the station's settings file
// (or --config FILE) and go through the station's own command functions, so passwords are hashed
// and refused exactly as the pages' commands do it. add-user reads the password from
// STATION_DB_USER_PASSWORD, else asks for it twice on the terminal without echo; never from the
// command line, where every process list would show it. Running add-user again changes nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "station_db.hpp"
#include "users/password_hash.hpp"
#include "users/users.hpp"

namespace station_db {

namespace {

const std::vector<std::string> kRoles{"Admin", "QC", "Supervisor", "Operator"};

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

}  // namespace

Result<std::string> ensure_user(const db::Database& database, const rights::Session& session, const std::string& name,
                                const std::string& role, const std::string& password) {
    auto holder = users::login(database, password);
    if (holder && (*holder)[0] == name && (*holder)[1] == role)
        return "User '" + name + "' (" + role + ") exists already with this password.";
    if (!holder && holder.error() != "Invalid password") return fail(holder.error());
    return users::register_user(database, session, name, password, role);
}

int add_user(const Options& options) {
    const auto station = station_of(options);
    const std::string name = options.value_or("--name", ""), role = options.value_or("--role", "");
    if (name.empty()) die("add-user needs --name NAME");
    if (std::find(kRoles.begin(), kRoles.end(), role) == kRoles.end())
        die("add-user needs --role Admin, QC, Supervisor or Operator");
    std::cout << value_or_die(ensure_user(station->database, station->session, name, role, new_password(name))) << "\n";
    return 0;
}

// Hashes every stored password that is still in the clear (a database from before hashing).
int migrate_passwords(const Options& options) {
    const auto station = station_of(options);
    auto conn = value_or_die(station->database.connect());
    // Compared byte for byte: the column's collation would take "Pear" and "pear " as one value.
    std::set<std::string> in_clear;
    for (const db::Row& row : value_or_die(conn.query("SELECT password FROM sign_up"))) {
        std::string stored = value_or_die(row.text(0));
        if (!password_hash::is_password_hash(stored)) in_clear.insert(std::move(stored));
    }
    std::uint64_t hashed = 0;
    auto change = value_or_die(audit::Change::begin(conn, station->session.who(), "migrate-passwords"));
    for (const std::string& password : in_clear) {
        const std::string hash = value_or_die(password_hash::hash_password(station->settings, password));
        hashed += value_or_die(
            conn.execute("UPDATE sign_up SET password = ? WHERE password = BINARY ?", {hash, password}));
    }
    or_die(change.commit());
    std::cout << "Hashed " << hashed << (hashed == 1 ? " password" : " passwords") << " stored in the clear.\n";
    return 0;
}

}  // namespace station_db
