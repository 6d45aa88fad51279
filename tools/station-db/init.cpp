// init creates the database on a server reached with administrator rights and writes the settings
// file. The administrator password, when one is needed, is read from STATION_DB_ADMIN_PASSWORD, else
// asked on the terminal without echo; as root on the server's own machine the root socket needs
// none. The application user gets per table only what the station's commands use (db/accounts.hpp:
// reports are added and read, never changed or removed; the audit trail is only read, its rows
// written by the triggers init makes, owned by the administrator), from the station
// host: 127.0.0.1 for a server on the station itself, else the address the server sees this
// connection come from (or --app-host); from another computer it must use TLS. --reader NAME adds a
// read-only account for the plant's quality systems (password from --reader-password-file, host
// --reader-host, any host by default). A new random password for it and a new password salt go into the
// settings file, mode 0600; with --group, root's and readable by that group (0640), the group of the
// account the station runs as: that account reads the settings but cannot change them. Every path
// written into it is absolute. An
// existing database, application user or settings file is kept unless --force is given.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "common/hex.hpp"
#include "common/settings_file.hpp"
#include "common/unique_fd.hpp"
#include "db/accounts.hpp"
#include "station_db.hpp"

extern const char* const kSchemaSql;
extern const char* const kSeedSql;

namespace station_db {

namespace {

struct Init {
    Server server;
    std::string database, app_user, app_host, config, group;
    bool force;
    std::string reader, reader_password_file, reader_host;
};

Init init_of(const Options& options) {
    return {.server = server_of(options),
            .database = options.value_or("--database", "tavrin_project"),
            .app_user = options.value_or("--app-user", "zozezize"),
            .app_host = options.value_or("--app-host", ""),
            .config = std::filesystem::absolute(options.value_or("--config", StationSettings::system_path())).string(),
            .group = options.value_or("--group", ""),
            .force = options.has("--force"),
            .reader = options.value_or("--reader", ""),
            .reader_password_file = options.value_or("--reader-password-file", ""),
            .reader_host = options.value_or("--reader-host", "%")};
}

// The reader's password: the first line of its file, never a command-line argument.
std::string reader_password(const std::string& file) {
    std::ifstream in(file);
    if (!in) die("cannot read " + file + ": " + std::strerror(errno));
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) die("the reader's password in " + file + " is empty");
    return password;
}

// Creates `account` (or keeps it) with `password`; the password stays out of every error text.
void make_account(db::Connection& admin, const db::Account& account, const std::string& password) {
    const std::string name = db::account_name(admin, account);
    run(admin, "CREATE USER IF NOT EXISTS " + name);
    run(admin, "ALTER USER " + name + " IDENTIFIED BY '" + admin.escaped(password) + "'",
        "ALTER USER " + name + " IDENTIFIED BY '...'");
}

bool host_name(const std::string& text) { return made_of(text, 255, "_.:%-"); }

bool account_exists(db::Connection& admin, const std::string& user, const std::string& host) {
    return first_value(admin, "SELECT COUNT(*) FROM mysql.user WHERE User = '" + admin.escaped(user) +
                                  "' AND Host = '" + admin.escaped(host) + "'") != "0";
}

// The host part of this connection's account as the server sees it: the station's address.
std::string client_host(db::Connection& admin) {
    std::string user = first_value(admin, "SELECT USER()");
    return user.substr(user.rfind('@') + 1);
}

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

// The group whose members (the account the station runs as) may read the settings file.
std::optional<gid_t> group_of(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const group* entry = getgrnam(name.c_str());
    if (!entry) die("there is no group " + name);
    return entry->gr_gid;
}

// The settings' own folder (one init makes, or the station's tavriner_vurovi) is root's and open to
// the station's group alone (0750), or to root alone (0700) without one, whatever the umask: a
// folder the group cannot enter would keep the station from its settings.
void secure_folder(const std::filesystem::path& folder, const std::optional<gid_t>& readers) {
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool made = fd && (!readers || fchown(fd.get(), static_cast<uid_t>(-1), *readers) == 0) &&
                      fchmod(fd.get(), readers ? 0750 : 0700) == 0;
    if (!made) die("cannot make " + folder.string() + " the settings' folder: " + std::strerror(errno));
}

void write_settings(const Init& o, const std::optional<gid_t>& readers, const std::string& app_password) {
    std::filesystem::path path(o.config);
    const std::filesystem::path folder = path.parent_path();
    const bool own_folder = !std::filesystem::exists(folder) || folder.filename() == "tavriner_vurovi";
    std::filesystem::create_directories(folder);
    if (own_folder) secure_folder(folder, readers);
    std::string text = "# The station's settings. Keep this file private (mode 0600, or root's with mode 0640 for\n"
                       "# the station's group): it holds the database password and the salt of the stored user\n"
                       "# passwords.\n"
                       "[database]\nuser=" + o.app_user + "\npassword=" + app_password + "\nhost=" +
                       (o.server.socket.empty() ? o.server.host : std::string("127.0.0.1")) +
                       "\nport=" + std::to_string(o.server.port) + "\nname=" + o.database + "\n" +
                       (o.server.ssl_ca.empty() ? "" : "ssl_ca=" + o.server.ssl_ca + "\n") +
                       (o.server.ssl_cert.empty() ? "" : "ssl_cert=" + o.server.ssl_cert + "\n") +
                       (o.server.ssl_key.empty() ? "" : "ssl_key=" + o.server.ssl_key + "\n") +
                       (o.server.clear_text ? "tls=off\n" : "") +
                       "\n[security]\npassword_salt=" + random_hex(16) +
                       "\n\n[gpio]\n# chip=gpiochip0 on the station computer; simulated=FOLDER elsewhere\n";
    // A new file, private from its first byte, never through a link planted under its name (the
    // link goes, its target stays untouched); on the disk before it takes the settings' name.
    const std::string temporary = o.config + ".new";
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) die("cannot remove " + temporary + ": " + std::strerror(errno));
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot create " + temporary + ": " + std::strerror(errno));
    // Its owner stays the account running init (root on a station); the group may only read it.
    // The mode is set, not left to the umask.
    const bool written = (!readers || fchown(fd, static_cast<uid_t>(-1), *readers) == 0) &&
                         fchmod(fd, readers ? 0640 : 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written) die("cannot write " + temporary + ": " + std::strerror(error));
    std::filesystem::rename(temporary, path);
}

}  // namespace

int init(const Options& options) {
    Init o = init_of(options);
    if (!plain_name(o.database) || !plain_name(o.app_user)) die("database and user names may hold only A-Z, a-z, 0-9 and _");
    if (!o.app_host.empty() && !host_name(o.app_host)) die("the application host is not a host name");
    if (!o.force && std::filesystem::exists(o.config)) die(o.config + " exists already (use --force to replace it)");
    std::optional<gid_t> readers = group_of(o.group);
    if (!o.reader.empty() && (!plain_name(o.reader) || o.reader == o.app_user))
        die("the reader's name may hold only A-Z, a-z, 0-9 and _, and differs from the station's");
    if (!o.reader.empty() && !host_name(o.reader_host)) die("the reader's host is not a host name");
    if (o.reader.empty() != o.reader_password_file.empty()) die("--reader and --reader-password-file go together");
    const std::string read_password = o.reader.empty() ? "" : reader_password(o.reader_password_file);

    db::Connection admin = connect_as_administrator(o.server);
    bool on_station = !o.server.socket.empty() || db::is_local_host(o.server.host);
    if (o.app_host.empty()) o.app_host = on_station ? "127.0.0.1" : client_host(admin);
    std::vector<std::string> hosts{o.app_host};
    if (o.app_host == "127.0.0.1") hosts.push_back("localhost");

    if (!o.force) {
        if (database_exists(admin, o.database)) die("the database " + o.database + " exists already (use --force to replace it)");
        for (const std::string& host : hosts)
            if (account_exists(admin, o.app_user, host))
                die("the user " + o.app_user + "@" + host + " exists already (use --force to give it a new password)");
        if (!o.reader.empty() && account_exists(admin, o.reader, o.reader_host))
            die("the user " + o.reader + "@" + o.reader_host + " exists already (use --force to give it a new password)");
    }
    run(admin, "DROP DATABASE IF EXISTS `" + o.database + "`");
    run(admin, "CREATE DATABASE `" + o.database + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    run(admin, "USE `" + o.database + "`");
    for (const std::string& statement : statements_of(kSchemaSql)) run(admin, statement);
    for (const std::string& statement : statements_of(kSeedSql)) run(admin, statement);
    // After the seed: the trail starts with the first change, not with the new station's own rows.
    or_die(audit::install_triggers(admin));

    // Clear text asked for (--tls off) is the plant's choice for its accounts too.
    const bool tls = !o.server.clear_text;
    std::string app_password = random_hex(18);
    for (const std::string& host : hosts) {
        const db::Account account{o.app_user, host};
        make_account(admin, account, app_password);
        or_die(db::grant_station_rights(admin, o.database, account, tls, [](const std::string&) {}));
    }
    if (!o.reader.empty()) {
        const db::Account reader{o.reader, o.reader_host};
        make_account(admin, reader, read_password);
        or_die(db::grant_reader_rights(admin, o.database, reader, tls));
    }
    write_settings(o, readers, app_password);
    std::cout << "Created the database " << o.database << " for " << o.app_user << "@" << o.app_host << " and wrote "
              << o.config << "\n";
    if (!o.reader.empty()) std::cout << "The reader " << o.reader << "@" << o.reader_host << " may read it.\n";
    if (!readers && geteuid() == 0 && o.config == StationSettings::system_path())
        std::cout << "Only root can read it: let the account that runs the station read it with --group GROUP (a "
                     "group of that account).\n";
    return 0;
}

}  // namespace station_db
