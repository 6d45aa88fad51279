/*
 * Runs, on an administrator's connection, the GRANT, REVOKE and ALTER USER statements that set the
 * rights of station and reader accounts. Each grant function first revokes whatever the account
 * holds on the database, at database or table level, as recorded in mysql.db and
 * mysql.tables_priv. It then grants per table from kStationRights, so a second run ends with the
 * same rights. TLS is required only when asked and when the host is not local. station_accounts
 * finds the accounts that may add reports under either kind of rights.
 */
#include "db/accounts.hpp"

#include "db/database.hpp"

namespace db {

namespace {

std::string table_name(const std::string& database, std::string_view table) {
    return "`" + database + "`.`" + std::string(table) + "`";
}

// Appends the failing statement to the server's error so the caller sees which statement was
// refused.
Result<void> run(Connection& admin, const std::string& sql) {
    auto done = admin.query(sql);
    if (!done) return fail(done.error() + "\n  in: " + sql);
    return {};
}

// The tables of `database` on which `account` holds rights of its own.
Result<std::vector<std::string>> tables_with_rights(Connection& admin, const std::string& database,
                                                    const Account& account) {
    auto rows = admin.select("SELECT Table_name FROM mysql.tables_priv WHERE Db = ? AND User = ? AND Host = ?",
                             {database, account.user, account.host});
    if (!rows) return fail(rows.error());
    return read_rows(*rows, [](const Row& row) { return row.text(0); });
}

Result<bool> has_database_rights(Connection& admin, const std::string& database, const Account& account) {
    auto row = admin.select_first("SELECT 1 FROM mysql.db WHERE Db = ? AND User = ? AND Host = ?",
                                  {database, account.user, account.host});
    if (!row) return fail(row.error());
    return row->has_value();
}

// Takes every right `account` holds on `database` (over the whole of it, or per table).
Result<void> revoke_rights(Connection& admin, const std::string& database, const Account& account) {
    // Rights over the whole database and rights on single tables are separate grants, so each is
    // looked up and revoked only where it is held.
    const std::string name = account_name(admin, account);
    auto whole = has_database_rights(admin, database, account);
    if (!whole) return fail(whole.error());
    if (*whole)
        if (auto done = run(admin, "REVOKE ALL PRIVILEGES ON `" + database + "`.* FROM " + name); !done) return done;
    auto tables = tables_with_rights(admin, database, account);
    if (!tables) return fail(tables.error());
    for (const std::string& table : *tables)
        if (auto done = run(admin, "REVOKE ALL PRIVILEGES ON " + table_name(database, table) + " FROM " + name); !done)
            return done;
    return {};
}

Result<void> require_tls(Connection& admin, const Account& account, bool tls) {
    // When tls is false or the host is local, the account's TLS setting is left as it was.
    if (!tls || is_local_host(account.host)) return {};
    return run(admin, "ALTER USER " + account_name(admin, account) + " REQUIRE SSL");
}

}  // namespace

std::string account_name(const Connection& admin, const Account& account) {
    return "'" + admin.escaped(account.user) + "'@'" + admin.escaped(account.host) + "'";
}

Result<void> grant_station_rights(Connection& admin, const std::string& database, const Account& account, bool tls,
                                  const std::function<void(const std::string&)>& say) {
    // Revoking first removes rights left from an earlier grant, so the account ends with exactly
    // the table list.
    if (auto revoked = revoke_rights(admin, database, account); !revoked) return revoked;
    const std::string name = account_name(admin, account);
    for (const TableRights& t : kStationRights)
        if (auto done = run(admin, "GRANT " + std::string(t.rights) + " ON " + table_name(database, t.table) + " TO " + name);
            !done)
            return done;
    say("the station's account " + name + " holds per table only what the station's commands use "
        "(reports: INSERT and SELECT; the audit trail: SELECT)");
    if (auto done = require_tls(admin, account, tls); !done) return done;
    if (tls && !is_local_host(account.host)) say("the station's account " + name + " must use TLS (REQUIRE SSL)");
    return {};
}

Result<void> grant_reader_rights(Connection& admin, const std::string& database, const Account& account, bool tls) {
    if (auto revoked = revoke_rights(admin, database, account); !revoked) return revoked;
    const std::string name = account_name(admin, account);
    for (const TableRights& t : kStationRights) {
        // The password hashes stay the station's: with the salt of the settings file they would
        // let a reader test guesses offline.
        const std::string what = t.table == "sign_up" ? "SELECT (name, username, role)" : "SELECT";
        if (auto done = run(admin, "GRANT " + what + " ON " + table_name(database, t.table) + " TO " + name); !done)
            return done;
    }
    return require_tls(admin, account, tls);
}

Result<std::vector<Account>> station_accounts(Connection& admin, const std::string& database) {
    // The UNION takes accounts with INSERT on the whole database and those with Insert among their
    // report_table rights. FIND_IN_SET matches Insert as one member of the comma-separated
    // Table_priv set. ORDER BY 1, 2 sorts by user, then host.
    auto rows = admin.select(
        "SELECT User, Host FROM mysql.db WHERE Db = ? AND Insert_priv = 'Y' UNION "
        "SELECT User, Host FROM mysql.tables_priv WHERE Db = ? AND Table_name = 'report_table' "
        "AND FIND_IN_SET('Insert', Table_priv) ORDER BY 1, 2",
        {database, database});
    if (!rows) return fail(rows.error());
    return read_rows(*rows, [](const Row& row) -> Result<Account> {
        Account account;
        if (auto read = row.read_texts({{0, &account.user}, {1, &account.host}}); !read) return fail(read.error());
        return account;
    });
}

}  // namespace db
