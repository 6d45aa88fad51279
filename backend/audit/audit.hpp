#pragma once
// The audit trail (table audit_trail): one row for each change of a user, a part or a setting,
// written by the server itself. Triggers on the audited tables, owned by the administrator who ran
// station-db init or migrate, add the row in the statement that makes the change, so a change
// without its row (or a row without its change) never lands, whoever makes it and with whatever
// client. The time is the server's clock as the trigger runs (SYSDATE(), which a session cannot set
// back as it can NOW()). The station's account may only read the trail: it cannot add, change or
// remove a row.
//
// A row names who made the change, the command, and the row before and after, each a JSON array
// of at most one object, column name to value. Password hashes are never read into it: a row that
// sets a password says "password": "changed". A statement that leaves a row as it was writes no
// row: the trail lists changes. A statement that changes three rows writes three.
//
// Who and the command come from the station: Change names them to the server for the triggers to
// read. A change made any other way (a client with the station's account, an administrator's
// statement) is recorded all the same, as "outside the station: " + the server's account name
// (user@host), with the statement's kind and table as its command ("UPDATE sign_up").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"

namespace audit {

// The triggers of every audited table (sign_up, part_name_add and the five settings tables) on the
// database of `admin`, made anew, with `admin`'s account as their owner: they write the trail with
// its rights, which the station's account lacks.
Result<void> install_triggers(db::Connection& admin);

// One change by the station on `conn`: a transaction, with who and the command named to the
// server for the triggers to record. The caller makes the change on the same connection, then
// commits. Rolled back when it goes without a commit, on every path; the names are cleared either way.
class Change {
public:
    static Result<Change> begin(db::Connection& conn, const std::string& who, std::string_view command);
    Change(Change&& other) noexcept;
    Change& operator=(Change&&) = delete;
    ~Change();

    Result<void> commit();

private:
    explicit Change(db::Connection& conn) : conn_(&conn) {}
    void forget_names();

    db::Connection* conn_;
    bool open_ = true;
};

// One row of the trail as the station reads it back.
struct Entry {
    std::int64_t id = 0;
    std::string made_at;  // yyyy-mm-dd hh:mm:ss, the server's clock
    std::string made_by, command;
    std::string before, after;  // JSON texts
};

// The page reads at most this many rows at once.
constexpr std::int32_t kMostEntries = 1000;

// The rows made from `from` to `to` (yyyy-mm-dd, both days included; empty or left out: no
// bound), newest first, at most kMostEntries.
Result<std::vector<Entry>> fetch_audit_entries(const db::Database& database, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to);

// The same rows, every one of them, in the order made, handed to `visit` one by one (station-db
// audit): memory stays flat for any number.
Result<void> for_each_entry(db::Connection& conn, const std::optional<std::string>& from,
                            const std::optional<std::string>& to, const std::function<Result<void>(const Entry&)>& visit);

// The CSV form of the trail (as the reports' export writes cells): a header row and one row per entry.
std::string csv_header();
std::string csv_row(const Entry& entry);

}  // namespace audit
