#pragma once
// The audit trail (table audit_trail): one row for each change made through the user, part and
// settings commands, written in the same transaction as the change, so that a change without its
// row (or a row without its change) never lands. A row names who made the change (the session's
// who()), when (the server's clock), the command, and the rows it touched before and after, each
// a JSON array of objects, column name to value. Password hashes are never read into it: a row
// that sets a password says "password": "changed". A command that changes nothing (a delete of a
// name nobody has, a store of the values already stored) writes no row: the trail lists changes.
//
// The station's account may add rows and read them; the server refuses it UPDATE and DELETE.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"

namespace audit {

// The rows of one table that a change touches: the table and the columns recorded.
struct Rows {
    std::string_view table;
    std::vector<std::string_view> columns;
    std::string where = "";  // a condition on the table ("part_no = ?"); empty for every row
    std::vector<db::Param> params = {};
};

// One change in progress on `conn`: a transaction, begun with the rows as they are before the
// change. The caller makes the change on the same connection, then `commit` reads the rows again,
// writes the trail's row (when they differ) and commits. Rolled back when it goes without a
// commit, on every path.
class Change {
public:
    // Starts the transaction and reads `rows` (locked against other changes until the commit).
    static Result<Change> begin(db::Connection& conn, Rows rows);
    Change(Change&& other) noexcept;
    Change& operator=(Change&&) = delete;
    ~Change();

    // Every row after the change also says `key`: `value` (a password set: "password", "changed").
    void note_after(std::string key, std::string value);
    // The trail's row of the change by `who` through `command`, and the commit.
    Result<void> commit(const std::string& who, std::string_view command);

private:
    Change(db::Connection& conn, Rows rows) : conn_(&conn), rows_(std::move(rows)) {}
    Result<std::string> read() const;

    db::Connection* conn_;
    Rows rows_;
    std::string before_;
    std::vector<std::pair<std::string, std::string>> notes_;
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
