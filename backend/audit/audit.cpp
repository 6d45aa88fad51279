/*
 * Keeps the audit trail in the server. It builds the SQL of the triggers that write audit_trail
 * from the kAudited table and installs them. Change::begin opens a transaction and sets
 * @station_who and @station_command, which every trigger reads; commit, or the destructor without
 * one, ends it and clears both. Reading joins kEntrySelect with a made_at filter from where_made
 * and turns each row into an Entry through entry_of, for the page's capped list, the full walk and
 * the CSV lines.
 */
#include "audit/audit.hpp"

#include <utility>

#include "common/csv.hpp"
#include "common/dates.hpp"
#include "db/database.hpp"

namespace audit {

namespace {

// The conditions of a date range on made_at, for dates already checked (digits and dashes only).
std::string where_made(const DateRange& dates) {
    // The dates are pasted into the SQL text, so they must pass date_range_of first. Two empty
    // dates give an empty string: no filter.
    std::string where;
    if (!dates.from.empty()) where += " WHERE made_at >= '" + dates.from + "'";
    if (!dates.to.empty())
        where += (where.empty() ? " WHERE" : " AND") + std::string(" made_at < '") + dates.to + "' + INTERVAL 1 DAY";
    return where;
}

// entry_of reads these columns by position (id at 0, then made_at to after_rows at 1 to 5), so
// their order here must not change.
constexpr const char* kEntrySelect = "SELECT id, made_at, made_by, command, before_rows, after_rows FROM audit_trail";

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

}  // namespace

Result<Change> Change::begin(db::Connection& conn, const std::string& who, std::string_view command) {
    if (auto begun = conn.query("START TRANSACTION"); !begun) return fail(begun.error());
    // Made only once the transaction is open: from here an early return drops `change`, whose
    // destructor rolls back. A failed START TRANSACTION leaves nothing to roll back.
    Change change(conn);
    // The triggers read these through IFNULL: left unset, a change is recorded as made outside the
    // station.
    auto named = conn.execute("SET @station_who = ?, @station_command = ?", {who, std::string(command)});
    if (!named) return fail(named.error());  // rolled back as `change` goes
    return change;
}

// The moved-from Change is closed, so only one object rolls back or clears the names; this lets
// begin return `change` by value.
Change::Change(Change&& other) noexcept : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}

Change::~Change() {
    if (!open_) return;
    (void)conn_->query("ROLLBACK");
    forget_names();
}

// Whatever the connection does after the change is not named after it.
void Change::forget_names() { (void)conn_->query("SET @station_who = NULL, @station_command = NULL"); }

Result<void> Change::commit() {
    auto committed = conn_->query("COMMIT");
    // open_ stays true here, so the destructor still rolls back and clears the names.
    if (!committed) return fail("The change was not made: " + committed.error());  // rolled back as it goes
    open_ = false;
    forget_names();
    return {};
}

namespace {

struct Column {
    std::string_view name;
    bool number = false;  // recorded as text, as the station reads it
};

struct Audited {
    std::string_view table;
    std::vector<Column> columns;
    bool password = false;  // a password column, recorded only as "changed"
};

// Each entry's columns, in this order, become the members of the JSON objects recorded; a table
// not listed gets no triggers. sign_up's password hash is not among its columns: its flag only
// adds "password": "changed".
const Audited kAudited[] = {
    {"sign_up", {{"name"}, {"username"}, {"role"}}, true},
    {"part_name_add",
     {{"tavrin_part_name"}, {"part_no"}, {"wo"}, {"fc"}, {"cable_id"}, {"day_target", true}, {"print_type"}}},
    {"port_setting", {{"tavrin_port"}, {"printer_port"}}},
    {"rejection_setting", {{"password"}, {"rejection_bin"}}},
    {"printer_setting", {{"print_size"}, {"print_type"}}},
    {"shift_setting", {{"start_time"}, {"end_time"}, {"shift_name"}, {"shift_target"}}},
    {"cycle_setting", {{"cycle"}, {"cycle_pin"}, {"rejection"}}},
};

// The JSON object of the row `side` (OLD or NEW), with `more` members after its columns.
std::string object_of(const Audited& audited, std::string_view side, std::string_view more = "") {
    // Example: port_setting with side NEW gives JSON_OBJECT('tavrin_port', NEW.tavrin_port,
    // 'printer_port', NEW.printer_port); a number column such as day_target is written
    // CAST(NEW.day_target AS CHAR). `more` must start with a comma, as kChanged does.
    std::string sql = "JSON_OBJECT(";
    for (std::size_t i = 0; i < audited.columns.size(); ++i) {
        const Column& column = audited.columns[i];
        const std::string value = std::string(side) + "." + std::string(column.name);
        sql += (i ? ", '" : "'") + std::string(column.name) + "', " + (column.number ? "CAST(" + value + " AS CHAR)" : value);
    }
    return sql + std::string(more) + ")";
}

// The one object goes into an array so that both sides have the shape of the '[]' written for a
// side the event lacks.
std::string rows_of(const std::string& object) { return "JSON_COMPACT(JSON_ARRAY(" + object + "))"; }

// One trigger of `audited`, after each row that `event` (INSERT, UPDATE, DELETE) touches. It runs
// with its owner's rights, and dates the row by SYSDATE(): the clock itself, where NOW() would give
// whatever time the session set.
std::string trigger_of(const Audited& audited, std::string_view event, std::string_view name_suffix) {
    // Names run audit_<table>_<suffix>, e.g. audit_sign_up_update; CREATE OR REPLACE lets the
    // triggers be made again over ones already there.
    const std::string table(audited.table);
    constexpr std::string_view kChanged = ", 'password', 'changed'";
    // '[]' is the side the event has no row for: no OLD on INSERT, no NEW on DELETE. Against a
    // one-object array it always differs, so the trigger's closing WHERE filters only UPDATEs that
    // left the columns as they were.
    std::string before = "'[]'", after = "'[]'";
    if (event != "INSERT") before = rows_of(object_of(audited, "OLD"));
    if (event == "INSERT") after = rows_of(object_of(audited, "NEW", audited.password ? kChanged : ""));
    // On an UPDATE of a table with a password, "changed" is added only when the password's bytes
    // differ; <=> counts NULL to NULL as equal.
    if (event == "UPDATE")
        after = audited.password ? "IF(CAST(OLD.password AS BINARY) <=> CAST(NEW.password AS BINARY), " +
                                       rows_of(object_of(audited, "NEW")) + ", " +
                                       rows_of(object_of(audited, "NEW", kChanged)) + ")"
                                 : rows_of(object_of(audited, "NEW"));
    // Compared byte for byte: the columns' collation would take "Size 1" and "size 1" for one value.
    return "CREATE OR REPLACE DEFINER = CURRENT_USER TRIGGER audit_" + table + "_" + std::string(name_suffix) + " AFTER " + std::string(event) + " ON " + table +
           " FOR EACH ROW INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) "
           "SELECT SYSDATE(), IFNULL(@station_who, CONCAT('outside the station: ', USER())), IFNULL(@station_command, '" +
           std::string(event) + " " + table + "'), change_rows.before_rows, change_rows.after_rows FROM (SELECT " +
           before + " AS before_rows, " + after +
           " AS after_rows) AS change_rows "
           "WHERE CAST(change_rows.before_rows AS BINARY) <> CAST(change_rows.after_rows AS BINARY)";
}

}  // namespace

// Seven tables times three events make 21 triggers, made one by one. The first failure stops the
// loop and is returned, and the triggers made before it stay in place.
Result<void> install_triggers(db::Connection& admin) {
    constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
        {"INSERT", "insert"}, {"UPDATE", "update"}, {"DELETE", "delete"}};
    for (const Audited& audited : kAudited)
        for (const auto& [event, suffix] : kEvents)
            if (auto made = admin.query(trigger_of(audited, event, suffix)); !made) return fail(made.error());
    return {};
}

Result<std::vector<Entry>> fetch_audit_entries(const db::Database& database, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to) {
    auto dates = date_range_of(from, to);
    if (!dates) return fail(dates.error());
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<Entry>> {
        // Newest first by id, not by made_at, and capped at kMostEntries (1000).
        auto rows = conn.query(kEntrySelect + where_made(*dates) + " ORDER BY id DESC LIMIT " +
                               std::to_string(kMostEntries));
        if (!rows) return fail("Failed to fetch the audit trail: " + rows.error());
        auto entries = db::read_rows(*rows, entry_of);
        if (!entries) return fail("Failed to fetch the audit trail: " + entries.error());
        return entries;
    });
}

Result<void> for_each_entry(db::Connection& conn, const std::optional<std::string>& from,
                            const std::optional<std::string>& to, const std::function<Result<void>(const Entry&)>& visit) {
    auto dates = date_range_of(from, to);
    if (!dates) return fail(dates.error());
    // Ascending id with no cap; an error from entry_of or from `visit` is handed back from the row
    // callback.
    return conn.for_each_row(kEntrySelect + where_made(*dates) + " ORDER BY id", [&](const db::Row& row) -> Result<void> {
        auto entry = entry_of(row);
        if (!entry) return fail(entry.error());
        return visit(*entry);
    });
}

std::string csv_header() { return "ID,WHEN,WHO,COMMAND,BEFORE,AFTER\r\n"; }

// The id goes out as bare digits; the five texts pass through csv_cell in the header's order.
std::string csv_row(const Entry& e) {
    std::string line = std::to_string(e.id);
    for (const std::string* cell : {&e.made_at, &e.made_by, &e.command, &e.before, &e.after})
        line += ',' + csv_cell(*cell);
    return line + "\r\n";
}

}  // namespace audit
