#pragma once
// Users (sign_up) and the operator recorded as logged in (user_logged).
#include <array>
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
// (db/audit.hpp), naming session.who(). The signed-in operator's row (user_logged) is not audited.
Result<std::string> register_user(const db::Database& database, const rights::Session& session,
                                  const std::string& user_name, const std::string& password,
                                  const std::string& user_type);
Result<std::vector<std::string>> login(const db::Database& database, const std::string& pwd);
Result<void> login_update(const db::Database& database, const std::string& username, const std::string& role);
Result<void> ensure_single_logged_user(const db::Database& database, const rights::Session& session,
                                       const std::string& username, const std::string& role);
Result<std::array<std::string, 2>> get_logged_user(const db::Database& database);
Result<std::array<std::string, 2>> getloggeduser(const db::Database& database);
Result<std::vector<std::string>> get_userlogin(const db::Database& database);
Result<std::vector<UserEntry>> fetch_user_entries(const db::Database& database);
Result<void> delete_user_entry(const db::Database& database, const rights::Session& session,
                               const std::string& username);

}  // namespace users
