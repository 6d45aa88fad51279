// The administrator's connection to the server, for init and migrate.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "station_db.hpp"

namespace station_db {

namespace {

// The length limit keeps stoul from throwing on long digit strings. "70000" passes the digit and
// length checks but fails the range check, while "0" is accepted.
unsigned port_of(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        die(text + " is not a port number");
    return static_cast<unsigned>(std::stoul(text));
}

// STATION_DB_ADMIN_PASSWORD, else asked on the terminal; none over the root socket or without one.
std::optional<std::string> admin_password(const Server& server) {
    // A set but empty STATION_DB_ADMIN_PASSWORD still returns, as an empty password.
    if (const char* password = std::getenv("STATION_DB_ADMIN_PASSWORD")) return password;
    // With stdin not a terminal there is no prompt, so a scripted run does not wait for input.
    if (!server.socket.empty() || !isatty(STDIN_FILENO)) return std::nullopt;
    std::string password =
        ask_without_echo("Password of the administrator " + server.admin_user + " on " + server.host + ": ");
    // An empty typed line counts as no password at all.
    if (password.empty()) return std::nullopt;
    return password;
}

// A file named on the command line as an absolute path: the settings file keeps it, and the
// station reads it from whatever folder it starts in.
std::string absolute_file(const std::string& given) {
    // An option that was not given stays empty instead of becoming a path.
    if (given.empty()) return given;
    // For example, certs/../ca.pem given in /home/x becomes /home/x/ca.pem.
    return std::filesystem::absolute(given).lexically_normal().string();
}

}  // namespace

Server server_of(const Options& options) {
    const std::string tls = options.value_or("--tls", "on");
    if (tls != "on" && tls != "off") die("--tls is on or off");
    Server server{.socket = options.value_or("--socket", ""),
                  .host = options.value_or("--host", "127.0.0.1"),
                  .admin_user = options.value_or("--admin-user", "root"),
                  .port = port_of(options.value_or("--port", "3306")),
                  .ssl_ca = absolute_file(options.value_or("--ssl-ca", "")),
                  .ssl_cert = absolute_file(options.value_or("--ssl-cert", "")),
                  .ssl_key = absolute_file(options.value_or("--ssl-key", "")),
                  .clear_text = tls == "off"};
    if (server.ssl_ca.empty() && (!server.ssl_cert.empty() || !server.ssl_key.empty()))
        die("--ssl-cert and --ssl-key need --ssl-ca, the CA that signed the server's certificate");
    // A socket or a local host needs no CA. A remote TCP server needs --ssl-ca, or clear text
    // asked for explicitly with --tls off.
    if (server.socket.empty() && !db::is_local_host(server.host) && server.ssl_ca.empty() && !server.clear_text)
        die("the server " + server.host + " is on another computer: give --ssl-ca FILE with its CA certificate "
            "(or --tls off to send everything in clear text)");
    return server;
}

db::Connection connect_as_administrator(const Server& server) {
    // When there is no password, the connection is tried with an empty one.
    const db::DatabaseUrl url{.user = server.admin_user,
                              .password = admin_password(server).value_or(""),
                              .host = server.host,
                              .port = server.port,
                              .hosts = {{server.host, server.port}},
                              .name = "",
                              .socket = server.socket,
                              .ssl_ca = server.ssl_ca,
                              .ssl_cert = server.ssl_cert,
                              .ssl_key = server.ssl_key};
    auto admin = db::open_connection(url, db::kAdministratorWaits);
    if (!admin) die("cannot connect as administrator: " + admin.error());
    return std::move(*admin);
}

void run(db::Connection& admin, const std::string& sql, const std::string& shown) {
    // When shown is not empty it appears in the error in place of the SQL text.
    if (auto done = admin.query(sql); !done) die(done.error() + "\n  in: " + (shown.empty() ? sql : shown));
}

std::string first_value(db::Connection& admin, const std::string& sql) {
    auto row = value_or_die(admin.query_first(sql));
    // No row and a NULL first column both give "", so callers cannot tell them apart.
    if (!row) return "";
    return row->text(0).value_or("");
}

bool database_exists(db::Connection& admin, const std::string& name) {
    // Any row returned means the database exists, and the name is escaped for the quoted literal.
    return !first_value(admin, "SHOW DATABASES LIKE '" + admin.escaped(name) + "'").empty();
}

}  // namespace station_db
