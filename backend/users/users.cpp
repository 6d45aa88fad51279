/*
 * Keeps the user table sign_up and the table user_logged, which holds the operator recorded as
 * logged in, each operation running as a callback on a connection handed out by
 * database.with_retry. Passwords are stored and looked up by their hash, so a login finds its user
 * from the password alone. Writes to sign_up run inside an audit::Change that is begun before the
 * statement and committed after it. The *_in_session wrappers first ask rights::Session whether
 * the step is allowed, then tell it the outcome.
 */
#include "users/users.hpp"

#include "audit/audit.hpp"
#include "common/diagnostics.hpp"
#include "db/database.hpp"
#include "users/password_hash.hpp"
#include "users/session.hpp"

// sign_up.password holds the password's hash (password_hash.hpp), never the password: every
// statement that compares passwords binds the hash of the typed password.

namespace users {

namespace {

constexpr const char* kLoggedUserQuery = "SELECT username, role FROM user_logged";

// [user name, role] of the recorded operator, or "No user logged in." when user_logged is empty.
Result<std::array<std::string, 2>> logged_user_of(const std::optional<db::Row>& row) {
    if (!row) return fail("No user logged in.");
    auto username = row->text(0);
    if (!username) return fail(username.error());
    auto role = row->text(1);
    if (!role) return fail(role.error());
    return std::array<std::string, 2>{*username, *role};
}

}  // namespace

Result<std::string> register_user(const db::Database& database, const rights::Session& session,
                                  const std::string& user_name, const std::string& password,
                                  const std::string& user_type) {
    // The hash is computed first so that both the uniqueness check and the insert bind the hash; a
    // refused password returns before any audit change is begun.
    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        auto hash = password_hash::hash_password(database.settings(), password);
        if (!hash) return fail(hash.error());

        auto taken = conn.select_first("SELECT username FROM sign_up WHERE password = ?", {*hash});
        if (!taken) return fail("Database query error: " + taken.error());
        // Since login looks a user up by the password's hash alone, two users with one password
        // could not be told apart; this check keeps each hash to a single row.
        if (*taken) return fail("Oops! This password is already in use. Try a new one!");

        auto change = audit::Change::begin(conn, session.who(), "register_user");
        if (!change) return fail("Failed to register user: " + change.error());
        // The typed user_name fills both the name and the username columns.
        auto inserted = conn.execute("INSERT INTO sign_up (name, username, password, role) VALUES (?, ?, ?, ?)",
                                     {user_name, user_name, *hash, user_type});
        if (!inserted) return fail("Failed to register user: " + inserted.error());
        // A failed commit replaces the success message with the commit's error.
        if (auto committed = change->commit(); !committed) return fail(committed.error());
        return "User '" + user_name + "' registered successfully!";
    }, db::Writes::plain, "Database connection error: ");
}

// Answers [user name, role, password] where the password is the one typed (it matched the
// stored hash), so the login page can compare it with its field; the hash never leaves.
Result<std::vector<std::string>> login(const db::Database& database, const std::string& pwd) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<std::string>> {
        auto hash = password_hash::hash_password(database.settings(), pwd);
        if (!hash) return fail(hash.error());

        auto row = conn.select_first("SELECT username, role, password FROM sign_up WHERE password = ?", {*hash});
        if (!row) return fail(row.error());
        // The exact kInvalidPassword text matters: login_in_session compares against it to tell a
        // wrong password from a database failure.
        if (!*row) return fail(std::string(rights::kInvalidPassword));
        auto username = (*row)->text(0);
        if (!username) return fail(username.error());
        auto role = (*row)->text(1);
        if (!role) return fail(role.error());
        return std::vector<std::string>{*username, *role, pwd};
    });
}

Result<std::vector<std::string>> login_in_session(const db::Database& database, rights::Session& session,
                                                  const std::string& pwd, const std::optional<std::string>& username) {
    // The session is asked before the database is touched, so a refused attempt never runs the
    // lookup.
    if (auto may = session.may_try_password(); !may) return fail(may.error());
    auto found = login(database, pwd);
    // A database that does not answer says nothing about the password; the journal says why no
    // password could be checked (the login page tells the operator the database is away).
    if (!found && found.error() == rights::kInvalidPassword) session.password_unknown();
    else if (!found) print_error_line("login: no password can be checked: " + found.error());
    if (!found) return found;
    // Only [name, role] and the typed username go to the session; if it refuses, its error
    // replaces the found user.
    if (auto right = session.login_found({(*found)[0], (*found)[1]}, username); !right) return fail(right.error());
    return found;
}

Result<void> login_update_in_session(const db::Database& database, rights::Session& session,
                                     const std::string& username, const std::string& role) {
    // The session rules on the pair before anything is written, and recorded is called only after
    // the update succeeded, so a failed write leaves the session as it was.
    if (auto may = session.may_record({username, role}); !may) return fail(may.error());
    auto updated = login_update(database, username, role);
    if (updated) session.recorded({username, role});
    return updated;
}

std::optional<bool> still_user(const db::Database& database, const std::string& username, const std::string& role) {
    // Uses a single connect rather than with_retry, so one failed connection or query answers
    // nullopt ("cannot tell") instead of retrying.
    auto conn = database.connect();
    if (!conn) return std::nullopt;
    // The table holds a few dozen users at most; the name is compared byte for byte.
    auto row = conn->select_first("SELECT 1 FROM sign_up WHERE username = ? AND role = ? LIMIT 1", {username, role});
    if (!row) return std::nullopt;
    // True when a matching row came back, false when the query ran and found none.
    return row->has_value();
}

Result<void> login_update(const db::Database& database, const std::string& username, const std::string& role) {
    return database.with_retry([&](db::Connection& conn) -> Result<void> {
        // There is no WHERE clause, so every row is overwritten; with an empty user_logged nothing
        // changes and the call still succeeds, which is why ensure_single_logged_user is what puts
        // the row there.
        auto updated = conn.execute("update user_logged set username = ? , role = ?", {username, role});
        if (!updated) return fail(updated.error());
        return {};
    });
}

Result<void> ensure_single_logged_user(const db::Database& database, const rights::Session& session,
                                       const std::string& username, const std::string& role) {
    return database.with_retry([&](db::Connection& conn) -> Result<void> {
        // user_logged is not audited (each login changes it); the transaction keeps one row at every moment.
        auto change = audit::Change::begin(conn, session.who(), "ensure_single_logged_user");
        if (!change) return fail("Failed to clear user_logged: " + change.error());
        // The delete and the insert share one change, and any failure returns before commit, so
        // the old row is not lost without a new one.
        auto cleared = conn.execute("DELETE FROM user_logged");
        if (!cleared) return fail("Failed to clear user_logged: " + cleared.error());
        auto inserted = conn.execute("INSERT INTO user_logged (username, role) VALUES (?, ?)", {username, role});
        if (!inserted) return fail("Failed to insert new logged user: " + inserted.error());
        // The commit's own result is the function's result.
        return change->commit();
    });
}

Result<std::array<std::string, 2>> get_logged_user(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::array<std::string, 2>> {
        // The three readers below share this query and logged_user_of; they differ in using
        // query_first or select_first, in the "DB error: " prefix and in answering an array or a
        // vector.
        auto row = conn.query_first(kLoggedUserQuery);
        if (!row) return fail(row.error());
        return logged_user_of(*row);
    });
}

Result<std::array<std::string, 2>> getloggeduser(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::array<std::string, 2>> {
        auto row = conn.select_first(kLoggedUserQuery);
        if (!row) return fail("DB error: " + row.error());
        return logged_user_of(*row);
    });
}

Result<std::vector<std::string>> get_userlogin(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<std::string>> {
        auto row = conn.select_first(kLoggedUserQuery);
        if (!row) return fail(row.error());
        auto user = logged_user_of(*row);
        if (!user) return fail(user.error());
        // Copies the two-element array into a vector, [user name, role].
        return std::vector<std::string>(user->begin(), user->end());
    });
}

Result<std::vector<UserEntry>> fetch_user_entries(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<UserEntry>> {
        auto rows = conn.query("SELECT username, role FROM sign_up");
        if (!rows) return fail("Failed to fetch user data: " + rows.error());
        auto entries = db::read_rows(*rows, [](const db::Row& row) -> Result<UserEntry> {
            auto username = row.text(0);
            if (!username) return fail(username.error());
            auto role = row.text(1);
            if (!role) return fail(role.error());
            // The password column is never selected; every entry carries the fixed mask instead.
            return UserEntry{*username, "********", *role};
        });
        if (!entries) return fail("Failed to fetch user data: " + entries.error());
        return entries;
    });
}

Result<void> delete_user_entry(const db::Database& database, rights::Session& session,
                               const std::string& username) {
    auto committed = database.with_retry([&](db::Connection& conn) -> Result<void> {
        auto change = audit::Change::begin(conn, session.who(), "delete_user_entry");
        if (!change) return fail("Failed to delete user: " + change.error());
        auto deleted = conn.execute("DELETE FROM sign_up WHERE username = ?", {username});
        if (!deleted) return fail("Failed to delete user: " + deleted.error());
        return change->commit();
    }, db::Writes::plain, "DB Error: ");
    // The session hears of the change only after the delete committed.
    if (committed) session.users_changed();
    return committed;
}

}  // namespace users
