#pragma once
// Users (sign_up) and the operator recorded as logged in (user_logged).
#include <array>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace users {

struct UserEntry {
    std::string username;
    std::string password;  // always the mask "********"
    std::string role;
};

Result<std::string> register_user(const std::string& user_name, const std::string& password, const std::string& user_type);
Result<std::vector<std::string>> login(const std::string& pwd);
Result<void> login_update(const std::string& username, const std::string& role);
Result<void> ensure_single_logged_user(const std::string& username, const std::string& role);
Result<std::array<std::string, 2>> get_logged_user();
Result<std::array<std::string, 2>> getloggeduser();
Result<std::vector<std::string>> get_userlogin();
Result<std::vector<UserEntry>> fetch_user_entries();
Result<void> delete_user_entry(const std::string& username);

}  // namespace users
