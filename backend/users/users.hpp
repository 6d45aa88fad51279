#pragma once
// Users (sign_up) and the operator recorded as logged in (user_logged).
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace db {
class Database;
}
namespace rights {
class Session;
}

namespace users {

struct UserEntry {
    std::string username;
    std::string password;  // always the mask "********"
    std::string role;
};

// The server records the changes of users (register_user, delete_user_entry) in the audit trail
// (audit/audit.hpp), naming session.who(). The signed-in operator's row (user_logged) is not audited.
Result<std::string> register_user(const db::Database& database, const rights::Session& session,
                                  const std::string& user_name, const std::string& password,
                                  const std::string& user_type);
// The user of the password `pwd`, as [user name, role, password]: the lookup alone.
Result<std::vector<std::string>> login(const db::Database& database, const std::string& pwd);
// The `login` command: the lookup, with the session told what it found. In the window the
// password counts as right only under its user's own name (`username`, as typed); any other name
// is answered as an unknown password.
Result<std::vector<std::string>> login_in_session(const db::Database& database, rights::Session& session,
                                                  const std::string& pwd, const std::optional<std::string>& username);
Result<void> login_update(const db::Database& database, const std::string& username, const std::string& role);
// The `login_update` command: in the window only for the user a password has just found, and
// once recorded that user's session is open.
Result<void> login_update_in_session(const db::Database& database, rights::Session& session,
                                     const std::string& username, const std::string& role);
// Whether the user table still holds `username` with `role`; no value when it cannot be read.
std::optional<bool> still_user(const db::Database& database, const std::string& username, const std::string& role);
Result<void> ensure_single_logged_user(const db::Database& database, const rights::Session& session,
                                       const std::string& username, const std::string& role);
Result<std::array<std::string, 2>> get_logged_user(const db::Database& database);
Result<std::array<std::string, 2>> getloggeduser(const db::Database& database);
Result<std::vector<std::string>> get_userlogin(const db::Database& database);
Result<std::vector<UserEntry>> fetch_user_entries(const db::Database& database);
Result<void> delete_user_entry(const db::Database& database, rights::Session& session,
                               const std::string& username);

}  // namespace users
