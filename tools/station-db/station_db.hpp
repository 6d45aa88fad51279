#pragma once
// What station-db's commands share: ending with an error text, asking on the terminal, the
// station's world, and the administrator's connection to the server.
#include <memory>
#include <optional>
#include <string>

#include "bridge/station_context.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "options.hpp"

namespace station_db {

// Each command: the options it was given, its exit code.
int init(const Options& options);
int migrate(const Options& options);
int add_user(const Options& options);
int seed_demo(const Options& options);
int migrate_passwords(const Options& options);
int export_reports(const Options& options);
int plant_report(const Options& options);
int audit(const Options& options);
int password_lock(const Options& options);
int show_health(const Options& options);

// Ends the program: "station-db: TEXT" on standard error, exit code 1.
[[noreturn]] void die(const std::string& text);

template <class T>
T value_or_die(Result<T> result) {
    if (!result) die(result.error());
    return std::move(*result);
}
void or_die(const Result<void>& result);

// Reads one line from the terminal with echo off; the echo comes back on every path.
std::string ask_without_echo(const std::string& prompt);

// `text` is 1 to `longest` characters, each a letter A-Z or a-z, a digit or one of `others`.
bool made_of(const std::string& text, std::size_t longest, std::string_view others);
// A database or user name, as statements take it between backquotes: A-Z, a-z, 0-9 and _.
inline bool plain_name(const std::string& text) { return made_of(text, 64, "_"); }

// The station's world as the station itself builds it, with --config FILE as its settings file
// when given (else the station's own: $XDG_CONFIG_HOME/tavriner_vurovi/station.conf, else /etc).
std::unique_ptr<bridge::StationContext> station_of(const Options& options);

// Registers the user through register_user, unless a user of this name and role holds this
// password already. Answers what happened.
Result<std::string> ensure_user(const db::Database& database, const rights::Session& session, const std::string& name,
                                const std::string& role, const std::string& password);

// ---- The administrator's connection (init, migrate) -------------------------------------------

// The server as --socket, or --host and --port, and --admin-user give it.
struct Server {
    std::string socket, host, admin_user;
    unsigned port;
    // The link's TLS, as the station's settings file names it: a server on another computer is
    // reached over TLS only (its CA given), unless clear text is asked for with --tls off.
    std::string ssl_ca, ssl_cert, ssl_key;
    bool clear_text = false;
};
Server server_of(const Options& options);

// Connected as the administrator, no database chosen. The password, when one is needed, comes from
// STATION_DB_ADMIN_PASSWORD, else the terminal; none over the root socket or without a terminal.
db::Connection connect_as_administrator(const Server& server);

// Runs a statement of the administrator's; a failure ends the program naming the statement, as
// `shown` when it holds a secret.
void run(db::Connection& admin, const std::string& sql, const std::string& shown = "");
// The first column of the first row, empty when there is no row.
std::string first_value(db::Connection& admin, const std::string& sql);
bool database_exists(db::Connection& admin, const std::string& name);

}  // namespace station_db
