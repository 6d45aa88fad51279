#include "settings/station_settings.hpp"

#include "audit/audit.hpp"
#include "db/database.hpp"
#include "users/password_hash.hpp"

// Each settings group is one row of its own table. A store overwrites every row (no WHERE) and
// does not look at how many rows changed; a get reads the first row the server returns.

namespace settings {

namespace {

// One store: `update` of the group's table, which the server records in the audit trail as `command`.
Result<void> store(const db::Database& database, const rights::Session& session, std::string_view command,
                   std::string_view update, std::initializer_list<db::Param> values) {
    return database.with_retry([&](db::Connection& conn) -> Result<void> {
        auto change = audit::Change::begin(conn, session.who(), command);
        if (!change) return fail(change.error());
        auto stored = conn.execute(update, values);
        if (!stored) return fail(stored.error());
        return change->commit();
    });
}

// The first row of `query` as N texts, or `no_row` when the table is empty.
template <std::size_t N>
Result<std::array<std::string, N>> read_first(const db::Database& database, std::string_view query,
                                              const char* no_row) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::array<std::string, N>> {
        auto row = conn.query_first(query);
        if (!row) return fail(row.error());
        if (!*row) return fail(no_row);
        std::array<std::string, N> texts;
        for (std::size_t i = 0; i < N; ++i) {
            auto text = (*row)->text(i);
            if (!text) return fail(text.error());
            texts[i] = std::move(*text);
        }
        return texts;
    });
}

}  // namespace

Result<void> store_port_setting(const db::Database& database, const rights::Session& session,
                                const std::string& tavrin_port, const std::string& printer_port) {
    return store(database, session, "store_port_setting",
                 "UPDATE port_setting SET tavrin_port = ?, printer_port = ?", {tavrin_port, printer_port});
}

Result<std::array<std::string, 2>> get_port_setting(const db::Database& database) {
    return read_first<2>(database, "SELECT tavrin_port, printer_port FROM port_setting", "No port settings found");
}

// `both` exactly "true" turns both rejection modes on, whatever the other two say.
Result<void> store_rejection_setting(const db::Database& database, const rights::Session& session,
                                     const std::string& settings_password, const std::string& rejection_bin,
                                     const std::string& both) {
    const bool both_on = both == "true";
    return store(database, session, "store_rejection_setting",
                 "UPDATE rejection_setting SET password = ?, rejection_bin = ?",
                 {both_on ? std::string("true") : settings_password, both_on ? std::string("true") : rejection_bin});
}

// [password, rejection_bin, both]: both is "true" only when the two stored flags are exactly "true".
Result<std::array<std::string, 3>> get_rejection_setting(const db::Database& database) {
    auto flags =
        read_first<2>(database, "SELECT password, rejection_bin FROM rejection_setting", "No rejection setting found");
    if (!flags) return fail(flags.error());
    const bool both_on = (*flags)[0] == "true" && (*flags)[1] == "true";
    return std::array<std::string, 3>{(*flags)[0], (*flags)[1], both_on ? "true" : "false"};
}

Result<void> store_printer_setting(const db::Database& database, const rights::Session& session,
                                   const std::string& print_size, const std::string& print_type) {
    return store(database, session, "store_printer_setting",
                 "UPDATE printer_setting SET print_size = ?, print_type = ?", {print_size, print_type});
}

Result<std::array<std::string, 2>> get_printer_setting(const db::Database& database) {
    return read_first<2>(database, "SELECT print_size, print_type FROM printer_setting", "No printer settings found");
}

Result<void> store_shift_setting(const db::Database& database, const rights::Session& session,
                                 const std::string& start_time, const std::string& end_time,
                                 const std::string& shift_name, const std::string& shift_target) {
    return store(database, session,
                 "store_shift_setting",
                 "UPDATE shift_setting SET start_time = ?, end_time = ?, shift_name = ?, shift_target = ?",
                 {start_time, end_time, shift_name, shift_target});
}

Result<std::array<std::string, 4>> get_shift_setting(const db::Database& database) {
    return read_first<4>(database, "SELECT start_time, end_time, shift_name, shift_target FROM shift_setting",
                         "No shift settings found");
}

Result<void> store_cycle_setting(const db::Database& database, const rights::Session& session, const std::string& cycle,
                                 const std::string& cycle_pn, const std::string& rejection) {
    return store(database, session, "store_cycle_setting",
                 "UPDATE cycle_setting SET cycle = ?, cycle_pin = ?, rejection = ?", {cycle, cycle_pn, rejection});
}

Result<std::array<std::string, 3>> get_cycle_setting(const db::Database& database) {
    return read_first<3>(database, "SELECT cycle, cycle_pin, rejection FROM cycle_setting", "No cycle setting found");
}

// The role of the user whose password this is (any user, not only the logged-in one); the run
// page accepts the rejection only for "Admin" and "QC". In the window anyone else's password is
// answered as an unknown one, and counts as a wrong guess.
Result<std::string> verify_rejection_password(const db::Database& database, rights::Session& session,
                                              const std::string& password) {
    if (auto may = session.may_try_password(); !may) return fail(may.error());
    auto found = database.with_retry([&](db::Connection& conn) -> Result<rights::User> {
        auto hash = password_hash::hash_password(database.settings(), password);
        if (!hash) return fail(hash.error());
        auto row = conn.select_first("SELECT role, username FROM sign_up WHERE password = ?", {*hash});
        if (!row) return fail("DB query error: " + row.error());
        if (!*row) return fail(std::string(rights::kInvalidPassword));
        auto role = (*row)->text(0);
        if (!role) return fail(role.error());
        auto name = (*row)->text(1);
        if (!name) return fail(name.error());
        return rights::User{*name, *role};
    });
    if (!found) {
        if (found.error() == rights::kInvalidPassword) session.password_unknown();
        return fail(found.error());
    }
    if (auto approves = session.rejection_found(*found); !approves) return fail(approves.error());
    return found->role;
}

}  // namespace settings
