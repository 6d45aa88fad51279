#pragma once
// The database accounts of a station and what each may do (station-db init and migrate give the
// rights, as the server's administrator):
//
//   the station's account   per table only what the station's commands use: reports are added and
//                           read, never changed or removed; the audit trail only read (the
//                           server's triggers write it)
//   a reader account        reads the station database (the plant's quality systems), every table
//                           but the users' password hashes
//
// An account on another computer than the server must speak TLS (REQUIRE SSL).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace db {

class Connection;

struct TableRights {
    std::string_view table, rights;
};

// What the station's account may do on each table; nothing else. Found by reading each command's
// statements: the single-row settings tables are only read and overwritten, the counters raised
// (each raise's key kept a day), reports only added, the audit trail only read: the triggers of
// audit/audit.hpp write it with their owner's rights. sign_up's UPDATE is station-db migrate-passwords',
// which runs with the station's settings file.
inline constexpr TableRights kStationRights[] = {
    {"sign_up", "SELECT, INSERT, UPDATE, DELETE"},
    {"user_logged", "SELECT, INSERT, UPDATE, DELETE"},
    {"part_name_add", "SELECT, INSERT, UPDATE, DELETE"},
    {"part_add", "SELECT, INSERT, UPDATE"},
    {"counter_raises", "SELECT, INSERT, DELETE"},  // a raise's key, removed a day later
    {"port_setting", "SELECT, UPDATE"},
    {"rejection_setting", "SELECT, UPDATE"},
    {"printer_setting", "SELECT, UPDATE"},
    {"shift_setting", "SELECT, UPDATE"},
    {"cycle_setting", "SELECT, UPDATE"},
    {"report_table", "SELECT, INSERT"},
    {"report_blocks", "SELECT, INSERT"},
    {"audit_trail", "SELECT"},
    {"schema_version", "SELECT"},
};

// A server account, 'user'@'host'.
struct Account {
    std::string user, host;
};

// `account` as statements name it, quoted and escaped for `admin`'s connection.
std::string account_name(const Connection& admin, const Account& account);

// Gives `account` exactly kStationRights on `database` (rights it held over the whole database or
// on single tables go first), and REQUIRE SSL when it is on another computer and `tls` is true.
// Says what it did through `say`. Run again, it changes nothing.
Result<void> grant_station_rights(Connection& admin, const std::string& database, const Account& account, bool tls,
                                  const std::function<void(const std::string&)>& say);

// Gives `account` SELECT on every table of kStationRights in `database`, sign_up without its
// password column, and REQUIRE SSL when it is on another computer and `tls` is true.
Result<void> grant_reader_rights(Connection& admin, const std::string& database, const Account& account, bool tls);

// The accounts that may add reports to `database`: the station's, whether their rights are still
// the whole database's (schemas before 4) or per table.
Result<std::vector<Account>> station_accounts(Connection& admin, const std::string& database);

}  // namespace db
