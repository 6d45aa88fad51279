/*
 * Defines user calls that take only strings, with no database or session parameter; each returns a
 * failure whose text names the call itself.
 */
#include "db/users.hpp"
namespace users {
Result<std::string> register_user(const std::string&, const std::string&, const std::string&) { return fail("register_user is not built yet"); }
Result<std::vector<std::string>> login(const std::string&) { return fail("login is not built yet"); }
Result<void> login_update(const std::string&, const std::string&) { return fail("login_update is not built yet"); }
Result<void> ensure_single_logged_user(const std::string&, const std::string&) { return fail("ensure_single_logged_user is not built yet"); }
Result<std::array<std::string, 2>> get_logged_user() { return fail("get_logged_user is not built yet"); }
// getloggeduser has the same two-string return type as get_logged_user and fails the same way.
Result<std::array<std::string, 2>> getloggeduser() { return fail("getloggeduser is not built yet"); }
Result<std::vector<std::string>> get_userlogin() { return fail("get_userlogin is not built yet"); }
Result<std::vector<UserEntry>> fetch_user_entries() { return fail("fetch_user_entries is not built yet"); }
Result<void> delete_user_entry(const std::string&) { return fail("delete_user_entry is not built yet"); }

}  // namespace users
