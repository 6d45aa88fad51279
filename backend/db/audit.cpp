/*
 * Records each change to tracked rows in the audit trail inside the change's own transaction, and
 * reads the trail back. Change::begin starts a transaction and stores the locked rows as JSON
 * text. The caller then edits those rows on the same connection. commit reads them again, adds any
 * notes, writes a trail row only when the text differs, and commits. A Change left uncommitted
 * rolls back when destroyed. The readers build a date condition, then either return the newest
 * entries up to a limit or stream every entry oldest first, with CSV helpers for export.
 */
#include "db/audit.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "db/report_export.hpp"
#include "db/reports.hpp"

namespace audit {

namespace {

using Json = nlohmann::ordered_json;

// The one text of a change whose trail row could not be written: the change is not made either.
std::unexpected<std::string> not_recorded(const std::string& why) {
    // Both a failed INSERT and a failed COMMIT end here; open_ stays true, so the Change's
    // destructor rolls the transaction back.
    return fail("The change was not made: its audit trail row could not be written: " + why);
}

// JSON text that is always valid, whatever bytes the columns hold.
std::string text_of(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The conditions of a date range on made_at, for dates already checked (digits and dashes only).
std::string where_made(const reports::ReportFilter& dates) {
    std::string where;
    if (!dates.from.empty()) where += " WHERE made_at >= '" + dates.from + "'";
    // With only `to` set, the condition is " WHERE made_at < '<to>' + INTERVAL 1 DAY", so every
    // moment of the `to` day is included.
    if (!dates.to.empty())
        where += (where.empty() ? " WHERE" : " AND") + std::string(" made_at < '") + dates.to + "' + INTERVAL 1 DAY";
    return where;
}

constexpr const char* kEntrySelect = "SELECT id, made_at, made_by, command, before_rows, after_rows FROM audit_trail";

// Columns follow kEntrySelect's order; a NULL in any of them fails the whole entry, since
// Row::text refuses NULL.
Result<Entry> entry_of(const db::Row& row) {
    Entry entry;
    auto id = row.int64(0);
    if (!id) return fail(id.error());
    entry.id = *id;
    auto read = row.read_texts({{1, &entry.made_at}, {2, &entry.made_by}, {3, &entry.command}, {4, &entry.before},
                                {5, &entry.after}});
    if (!read) return fail(read.error());
    return entry;
}

Result<reports::ReportFilter> dates_of(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    // Only the two dates go to filter_of; its other three arguments are passed empty.
    return reports::filter_of(from, to, {}, {}, {});
}

}  // namespace

Result<Change> Change::begin(db::Connection& conn, Rows rows) {
    if (auto begun = conn.query("START TRANSACTION"); !begun) return fail(begun.error());
    Change change(conn, std::move(rows));
    auto before = change.read();
    if (!before) return fail(before.error());  // rolled back as `change` goes
    change.before_ = std::move(*before);
    return change;
}

// open_ is exchanged to false so the moved-from object's destructor does not roll back the
// transaction the new object now owns.
Change::Change(Change&& other) noexcept
    : conn_(other.conn_),
      rows_(std::move(other.rows_)),
      before_(std::move(other.before_)),
      notes_(std::move(other.notes_)),
      open_(std::exchange(other.open_, false)) {}

Change::~Change() {
    // A failed ROLLBACK cannot be reported from a destructor, so its result is dropped.
    if (open_) (void)conn_->query("ROLLBACK");
}

void Change::note_after(std::string key, std::string value) { notes_.emplace_back(std::move(key), std::move(value)); }

Result<std::string> Change::read() const {
    std::string sql = "SELECT ";
    // Columns {"id", "name"} give "SELECT id, name"; FOR UPDATE then holds the rows until commit
    // or rollback.
    for (std::size_t i = 0; i < rows_.columns.size(); ++i) sql += (i ? ", " : "") + std::string(rows_.columns[i]);
    sql += " FROM " + std::string(rows_.table) + (rows_.where.empty() ? "" : " WHERE " + rows_.where) + " FOR UPDATE";
    auto found = conn_->select(sql, rows_.params);
    if (!found) return fail(found.error());
    Json list = Json::array();
    for (const db::Row& row : *found) {
        Json object = Json::object();
        for (std::size_t i = 0; i < rows_.columns.size(); ++i) {
            // A NULL cell fails the read, and with it begin or commit.
            auto value = row.text(i);
            if (!value) return fail(value.error());
            object[std::string(rows_.columns[i])] = std::move(*value);
        }
        list.push_back(std::move(object));
    }
    return text_of(list);
}

Result<void> Change::commit(const std::string& who, std::string_view command) {
    auto after = read();
    if (!after) return fail(after.error());
    if (!notes_.empty()) {
        // Each note overwrites or adds its key in every row object. A key that before_ lacks makes
        // the text differ, so a row is written even when the recorded columns are unchanged, but
        // only if at least one row remains.
        Json rows = Json::parse(*after);
        for (Json& row : rows)
            for (const auto& [key, value] : notes_) row[key] = value;
        *after = text_of(rows);
    }
    // Both texts come from text_of over the same columns in the same order, so identical rows give
    // identical text. No trail row is written then, and the transaction still commits.
    if (*after != before_) {
        auto recorded = conn_->execute(
            "INSERT INTO audit_trail (made_by, command, before_rows, after_rows) VALUES (?, ?, ?, ?)",
            {who, std::string(command), before_, *after});
        if (!recorded) return not_recorded(recorded.error());
    }
    auto committed = conn_->query("COMMIT");
    if (!committed) return not_recorded(committed.error());
    // Cleared only after COMMIT succeeds, so every earlier return leaves the rollback to the
    // destructor.
    open_ = false;
    return {};
}

Result<std::vector<Entry>> fetch_audit_entries(const db::Database& database, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to) {
    auto dates = dates_of(from, to);
    if (!dates) return fail(dates.error());
    auto conn = database.connect();
    if (!conn) return fail(conn.error());
    // Sorting by id descending before LIMIT keeps the newest kMostEntries rows.
    auto rows = conn->query(kEntrySelect + where_made(*dates) + " ORDER BY id DESC LIMIT " +
                            std::to_string(kMostEntries));
    if (!rows) return fail("Failed to fetch the audit trail: " + rows.error());
    auto entries = db::read_rows(*rows, entry_of);
    if (!entries) return fail("Failed to fetch the audit trail: " + entries.error());
    return entries;
}

Result<void> for_each_entry(db::Connection& conn, const std::optional<std::string>& from,
                            const std::optional<std::string>& to, const std::function<Result<void>(const Entry&)>& visit) {
    auto dates = dates_of(from, to);
    if (!dates) return fail(dates.error());
    // No LIMIT here: for_each_row reads rows as they arrive, oldest id first.
    return conn.for_each_row(kEntrySelect + where_made(*dates) + " ORDER BY id", [&](const db::Row& row) -> Result<void> {
        auto entry = entry_of(row);
        if (!entry) return fail(entry.error());
        return visit(*entry);
    });
}

// Rows end in CRLF, like csv_row's.
std::string csv_header() { return "ID,WHEN,WHO,COMMAND,BEFORE,AFTER\r\n"; }

std::string csv_row(const Entry& e) {
    std::string line = std::to_string(e.id);
    // The id is written bare since it holds only digits; every text cell goes through csv_cell.
    for (const std::string* cell : {&e.made_at, &e.made_by, &e.command, &e.before, &e.after})
        line += ',' + reports::csv_cell(*cell);
    return line + "\r\n";
}

}  // namespace audit
