#pragma once
// The five single-row groups of station settings, and the rejection approval by password.
#include <array>
#include <string>

#include "common/result.hpp"
#include "users/session.hpp"

namespace db {
class Database;
}

namespace settings {

// The server records each store in the audit trail (audit/audit.hpp), naming session.who(): the
// table's row before and after.

Result<void> store_port_setting(const db::Database& database, const rights::Session& session,
                                const std::string& tavrin_port, const std::string& printer_port);
Result<std::array<std::string, 2>> get_port_setting(const db::Database& database);
Result<void> store_rejection_setting(const db::Database& database, const rights::Session& session,
                                     const std::string& settings_password, const std::string& rejection_bin,
                                     const std::string& both);
Result<std::array<std::string, 3>> get_rejection_setting(const db::Database& database);
Result<void> store_printer_setting(const db::Database& database, const rights::Session& session,
                                   const std::string& print_size, const std::string& print_type);
Result<std::array<std::string, 2>> get_printer_setting(const db::Database& database);
Result<void> store_shift_setting(const db::Database& database, const rights::Session& session,
                                 const std::string& start_time, const std::string& end_time,
                                 const std::string& shift_name, const std::string& shift_target);
Result<std::array<std::string, 4>> get_shift_setting(const db::Database& database);
Result<void> store_cycle_setting(const db::Database& database, const rights::Session& session, const std::string& cycle,
                                 const std::string& cycle_pn, const std::string& rejection);
Result<std::array<std::string, 3>> get_cycle_setting(const db::Database& database);
// The role of the user whose password this is. An Admin's or a QC's password approves the FAIL
// report the window saves next (the session keeps the approver's name for it).
Result<std::string> verify_rejection_password(const db::Database& database, rights::Session& session,
                                              const std::string& password);

}  // namespace settings
