#include "reports/reports.hpp"

#include <algorithm>
#include <optional>

#include "common/dates.hpp"
#include "common/diagnostics.hpp"
#include "db/database.hpp"
#include "health/metrics.hpp"
#include "reports/report_blocks.hpp"
#include "reports/report_sql.hpp"
#include "reports/unsaved_reports.hpp"
#include "users/session.hpp"

namespace reports {

namespace {

// Diagnostic lines go out whole and at once: the counter commands run on several threads.

// The statements of one counter column. The column is only ever one of these two fixed names,
// chosen by comparing the argument with them, never taken from the argument's text.
struct Counter {
    const char* read;
    const char* raise;
};
constexpr Counter kPassCounter{"SELECT pass_ FROM part_add WHERE part_name = ?",
                               "UPDATE part_add SET pass_ = pass_ + 1 WHERE part_name = ?"};
constexpr Counter kFailCounter{"SELECT fail_ FROM part_add WHERE part_name = ?",
                               "UPDATE part_add SET fail_ = fail_ + 1 WHERE part_name = ?"};

// The failure of a command that reads reports: what the server or a row said.
std::unexpected<std::string> fetch_failed(const std::string& why) { return fail("Failed to fetch report data: " + why); }

// The columns of reach up to `widest`, in their order, as a statement lists them: their names, or
// (`part`) their placeholders.
std::string column_list(Reach widest, std::string_view ReportColumn::*part = &ReportColumn::name) {
    std::string list;
    for (const ReportColumn& c : kReportColumns)
        if (reaches(c, widest)) list += (list.empty() ? "" : ", ") + std::string(c.*part);
    return list;
}

// Reads the columns of reach up to `widest` from `row` into `report`, the first at `first`.
Result<void> read_columns(const db::Row& row, std::size_t first, Reach widest, Report& report) {
    std::size_t at = first;
    for (const ReportColumn& c : kReportColumns) {
        if (!reaches(c, widest)) continue;
        auto value = row.text(at++);
        if (!value) return fail(value.error());
        report.*c.member = std::move(*value);
    }
    return {};
}

// The report lists' columns, read from a row of listed_select().
std::string listed_select() { return "SELECT " + column_list(Reach::listed) + " FROM report_table"; }

Result<Report> report_of(const db::Row& row) {
    Report r;
    if (auto read = read_columns(row, 0, Reach::listed, r); !read) return fail(read.error());
    return r;
}

Result<void> insert_report(db::Connection& conn, const Report& r) {
    std::vector<db::Param> values;
    for (const ReportColumn& c : kReportColumns) values.emplace_back(r.*c.member);
    auto inserted = conn.execute("INSERT INTO report_table (" + column_list(Reach::kept) + ") VALUES (" +
                                     column_list(Reach::kept, &ReportColumn::placeholder) + ")",
                                 values);
    if (!inserted) return fail(inserted.error());
    return {};
}


std::optional<Counter> counter_named(const std::string& result) {
    if (result == "pass_") return kPassCounter;
    if (result == "fail_") return kFailCounter;
    return std::nullopt;
}

// Raises `counter` of `part_name` once for the raise named `key` (32 hexadecimal digits), in one
// transaction that records the key beside the raise: run again after its answer was lost (the node
// gone in the middle of the commit), it finds the key stored and raises nothing. The counter's row
// is locked first, so overlapping raises of a part wait for each other instead of deadlocking. A
// failure leaves the transaction open: the connection is closed with the attempt and the server
// rolls it back (a ROLLBACK here would hide the failure's number from the retry).
Result<void> raise_once(db::Connection& conn, const Counter& counter, const std::string& part_name,
                        const std::string& key) {
    constexpr unsigned kDuplicateKey = 1062;
    if (auto begun = conn.query("START TRANSACTION"); !begun) return fail(begun.error());
    auto raised = conn.execute(counter.raise, {part_name});
    if (!raised) return fail(raised.error());
    auto recorded = conn.execute("INSERT INTO counter_raises (raise_key) VALUES (UNHEX(?))", {key});
    if (!recorded && conn.error_code() == kDuplicateKey) {  // the first run committed: this one's raise goes
        (void)conn.query("ROLLBACK");
        return {};
    }
    if (!recorded) return fail(recorded.error());
    if (auto committed = conn.query("COMMIT"); !committed) return fail(committed.error());
    // A retry comes within seconds: a day's raises are more than enough to find it. Left for the
    // next raise when it fails.
    (void)conn.execute("DELETE FROM counter_raises WHERE raised_at < NOW() - INTERVAL 1 DAY");
    return {};
}

// The counts of the first row of this name, or none when there is no row.
Result<std::optional<PartResultCounts>> read_counts(db::Connection& conn, const std::string& part_name) {
    auto row = conn.select_first("SELECT pass_, fail_ FROM part_add WHERE part_name = ?", {part_name});
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PartResultCounts>{};
    auto pass = (*row)->int32(0);
    if (!pass) return fail(pass.error());
    auto fail_count = (*row)->int32(1);
    if (!fail_count) return fail(fail_count.error());
    return std::optional<PartResultCounts>(PartResultCounts{*pass, *fail_count});
}

// ---- Finding reports ----

// The conditions of a filter as a WHERE clause, its values bound in order.
struct Where {
    std::string sql;
    std::vector<db::Param> params;

    Where& add(std::string_view condition, db::Param value) {
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += condition;
        params.push_back(std::move(value));
        return *this;
    }
};

Where where_of(const ReportFilter& filter) {
    Where where;
    for (auto [condition, value] : {std::pair{"date >= ?", &filter.from}, {"date <= ?", &filter.to},
                                    {"part_no = ?", &filter.part_no}, {"result = ?", &filter.result},
                                    {"op_name = ?", &filter.op_name}})
        if (!value->empty()) where.add(condition, *value);
    return where;
}

bool no_filter(const ReportFilter& filter) { return where_of(filter).sql.empty(); }

// A stored report, read from a row of stored_select().
std::string stored_select() { return "SELECT id, " + column_list(Reach::stored) + " FROM report_table"; }

Result<StoredReport> stored_report_of(const db::Row& row) {
    StoredReport r;
    auto id = row.int64(0);
    if (!id) return fail(id.error());
    r.id = *id;
    if (auto read = read_columns(row, 1, Reach::stored, r); !read) return fail(read.error());
    return r;
}

Result<std::vector<StoredReport>> stored_reports(db::Connection& conn, const std::string& sql,
                                                 const std::vector<db::Param>& params) {
    auto rows = conn.select(sql, params);
    if (!rows) return fail(rows.error());
    return db::read_rows(*rows, stored_report_of);
}

// The place of report `id` among the reports `filter` selects, none when it leaves the report out.
Result<std::optional<std::uint32_t>> position_among(db::Connection& conn, const ReportFilter& filter, std::int64_t id) {
    if (no_filter(filter)) return position_of(conn, id);
    // Counted among the selected reports stored before it; selected itself when the last of them.
    Where where = where_of(filter);
    where.add("id <= ?", id);
    auto row = conn.select_first("SELECT COUNT(*), MAX(id) = " + std::to_string(id) + " FROM report_table" + where.sql,
                                 where.params);
    if (!row) return fail(row.error());
    if (!*row || (*row)->text(1).value_or("") != "1") return std::optional<std::uint32_t>{};
    auto selected = (*row)->uint32(0);
    if (!selected) return fail(selected.error());
    return *selected - 1;
}

// What a filter selects, in one pass over its index: the counts, and the id of every
// kBlockReports-th report and of the last.
Result<ReportSummary> summarize_selected(db::Connection& conn, const ReportFilter& filter) {
    const Where where = where_of(filter);
    const std::string block = std::to_string(kBlockReports);
    auto rows = conn.select(
        "SELECT id, n, total, passes, fails FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY id) AS n, "
        "COUNT(*) OVER () AS total, SUM(result = 'PASS') OVER () AS passes, SUM(result = 'FAIL') OVER () AS fails "
        "FROM report_table" + where.sql + ") AS selected WHERE n % " + block + " = 1 OR n = total ORDER BY id",
        where.params);
    if (!rows) return fail(rows.error());
    ReportSummary summary;  // none selected: no row
    for (const db::Row& row : *rows) {
        auto id = row.int64(0);
        if (!id) return fail(id.error());
        auto n = row.uint32(1);
        if (!n) return fail(n.error());
        for (auto [column, count] : {std::pair{2, &summary.count}, {3, &summary.pass}, {4, &summary.fail}}) {
            auto value = row.uint32(column);
            if (!value) return fail(value.error());
            *count = *value;
        }
        if ((*n - 1) % kBlockReports == 0) summary.starts.push_back(*id);
        summary.last_id = *id;
    }
    return summary;
}

// The values of an indexed report column, each once, in order: one seek in the column's index per
// value, never a pass over the reports (the server reads every entry of the index for a
// DISTINCT). Values the collation holds equal come once, as DISTINCT gives them.
Result<std::vector<std::string>> distinct_values(db::Connection& conn, const std::string& column) {
    const std::string select = "SELECT " + column + " FROM report_table";
    const std::string order = " ORDER BY " + column + " LIMIT 1";
    std::vector<std::string> values;
    auto row = conn.query_first(select + order);
    while (row && *row) {
        auto value = (*row)->text(0);
        if (!value) return fail(value.error());
        values.push_back(std::move(*value));
        row = conn.select_first(select + " WHERE " + column + " > ?" + order, {values.back()});
    }
    if (!row) return fail(row.error());
    return values;
}

}  // namespace

Result<PartResultCounts> get_or_insert_test_result_count(const db::Database& database, const std::string& part_name) {
    // Run again, it finds the row the first run inserted.
    return database.with_retry([&](db::Connection& conn) -> Result<PartResultCounts> {
        auto counts = read_counts(conn, part_name);
        if (!counts) return fail("Failed to fetch test counts: " + counts.error());
        if (*counts) return **counts;

        auto inserted = conn.execute("INSERT INTO part_add (part_name, pass_, fail_) VALUES (?, 0, 0)", {part_name});
        if (inserted) return PartResultCounts{0, 0};
        // part_name is a unique key: when an overlapping first call inserted the row meanwhile, its
        // counts are the answer.
        auto now = read_counts(conn, part_name);
        if (now && *now) return **now;
        return fail("Failed to insert new part: " + inserted.error());
    }, db::Writes::keyed);
}

Result<std::string> update_test_result_count(const db::Database& database, const std::string& part_name,
                                             const std::string& result) {
    print_line("Job count function called");
    auto counter = counter_named(result);
    if (!counter) return fail("Invalid counter '" + result + "': only pass_ and fail_ can be raised");

    // The raise's own key: every attempt of this command raises under it, so the counter goes up once.
    const std::string key = new_report_key();
    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        auto row = conn.select_first(counter->read, {part_name});
        if (!row) return fail("Failed to check existence: " + row.error());
        std::optional<std::uint32_t> value;
        if (*row) {
            auto read = (*row)->uint32(0);
            if (!read) return fail("Failed to check existence: " + read.error());
            value = *read;
        }
        print_line("Exists value: " + (value ? std::to_string(*value) : std::string("none")));
        if (!value) return fail("Part not found");

        // The server adds one to whatever is stored when the UPDATE runs, so overlapping raises all count.
        auto raised = raise_once(conn, *counter, part_name, key);
        if (!raised) return fail("Failed to update count: " + raised.error());
        return std::string("Test result count updated successfully");
    }, db::Writes::keyed);
}

Result<void> save_report_to_db(const db::Database& database, const KeptReports& kept, rights::Session& session,
                               health::Metrics& metrics, Report report) {
    // A report sent to be stored ends a cycle, whether it is stored now or kept.
    metrics.cycle_ended(report.part_no, report.result);
    report.key = new_report_key();
    if (report.result == "FAIL" && report.approved_by.empty()) report.approved_by = session.take_approval();
    // Without a settings file there is no database either: the connection below says why.
    if (auto settings = database.settings().file()) report.station = station_name(*settings);
    // A save run again after its answer was lost finds its own key stored: the first run stored it.
    // Whatever else keeps the report from the database (the database away, the connection lost
    // while storing it and no other node taking it, a node refusing it), the page shows the failure
    // and the report waits on disk, stored ahead of the next report command; one the server refuses
    // for its values stays kept, and the journal says why. It goes to the journal when the disk
    // cannot take it either. Its key makes storing it later exactly once.
    auto saved = with_reports(database, kept, [&](db::Connection& conn) -> Result<void> {
        auto inserted = insert_report(conn, report);
        if (!inserted && already_stored(inserted.error())) return {};
        return inserted;
    });
    if (!saved) kept.keep_unsaved(report);
    return saved;
}

Result<std::vector<Report>> fetch_report_entries(const db::Database& database, const KeptReports& kept) {
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::vector<Report>> {
        // Years of reports: each row goes straight from the connection into its entry.
        std::vector<Report> entries;
        auto read = conn.for_each_row(listed_select(), [&entries](const db::Row& row) -> Result<void> {
            auto entry = report_of(row);
            if (!entry) return fail(entry.error());
            entries.push_back(std::move(*entry));
            return {};
        });
        if (!read) return fetch_failed(read.error());
        return entries;
    });
}

Result<std::uint32_t> count_report_entries(const db::Database& database, const KeptReports& kept) {
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::uint32_t> {
        auto row = conn.query_first("SELECT COUNT(*) FROM report_table");
        if (!row) return fetch_failed(row.error());
        if (!*row) return 0u;  // COUNT(*) gives one row; none would mean no reports
        auto total = (*row)->uint32(0);
        if (!total) return fetch_failed(total.error());
        return *total;
    });
}

Result<std::vector<Report>> fetch_report_range(const db::Database& database, const KeptReports& kept,
                                                    std::int32_t start, std::int32_t count) {
    if (start < 0 || count < 0 || count > kMaxReportRange)
        return fail("Invalid report range: start must be 0 or more and count from 0 to " +
                    std::to_string(kMaxReportRange));
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::vector<Report>> {
        // The id keeps the order stored; a report's position is its place in that order.
        auto rows = conn.select(listed_select() + " ORDER BY id LIMIT ? OFFSET ?", {count, start});
        if (!rows) return fetch_failed(rows.error());
        auto entries = db::read_rows(*rows, report_of);
        if (!entries) return fetch_failed(entries.error());
        return entries;
    });
}

Result<ReportFilter> filter_of(const OptionalText& from, const OptionalText& to, const OptionalText& part_no,
                               const OptionalText& result, const OptionalText& op_name) {
    auto dates = date_range_of(from, to);
    if (!dates) return fail(dates.error());
    return ReportFilter{dates->from, dates->to, part_no.value_or(""), result.value_or(""), op_name.value_or("")};
}

Result<ReportSummary> summarize_reports(const db::Database& database, const KeptReports& kept, const OptionalText& from,
                                        const OptionalText& to, const OptionalText& part_no, const OptionalText& result,
                                        const OptionalText& op_name) {
    auto filter = filter_of(from, to, part_no, result, op_name);
    if (!filter) return fail(filter.error());
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<ReportSummary> {
        // Every report is counted from the closed blocks, so years of reports cost as little as a day's.
        auto summary = no_filter(*filter) ? all_reports(conn) : summarize_selected(conn, *filter);
        if (!summary) return fetch_failed(summary.error());
        summary->block_size = kBlockReports;
        return summary;
    });
}

Result<std::vector<StoredReport>> fetch_report_block(const db::Database& database, const KeptReports& kept,
                                                     std::int32_t from_id, std::int32_t to_id, std::int32_t count,
                                                     const OptionalText& from, const OptionalText& to,
                                                     const OptionalText& part_no, const OptionalText& result,
                                                     const OptionalText& op_name) {
    if (from_id < 0 || to_id < from_id || count < 0 || count > kMaxReportRange)
        return fail("Invalid report block: fromId must be 0 or more, toId no less than fromId, and count from 0 to " +
                    std::to_string(kMaxReportRange));
    auto filter = filter_of(from, to, part_no, result, op_name);
    if (!filter) return fail(filter.error());
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::vector<StoredReport>> {
        auto reports = read_selected(conn, *filter, from_id, to_id, count);
        if (!reports) return fetch_failed(reports.error());
        return reports;
    });
}

Result<std::vector<StoredReport>> read_selected(db::Connection& conn, const ReportFilter& filter, std::int64_t from_id,
                                                std::int64_t to_id, std::int64_t count) {
    // Both ends bound the ids: the server reads only the stretch of the order stored between
    // them, or the filter's index where that is less.
    Where where = where_of(filter);
    where.add("id >= ?", from_id).add("id < ?", to_id);
    where.params.emplace_back(std::in_place_type<std::int64_t>, count);
    return stored_reports(conn, stored_select() + where.sql + " ORDER BY id LIMIT ?", where.params);
}

Result<std::vector<FoundReport>> find_report_by_serial(const db::Database& database, const KeptReports& kept,
                                                       const std::string& serial, const OptionalText& from,
                                                       const OptionalText& to, const OptionalText& part_no,
                                                       const OptionalText& result, const OptionalText& op_name) {
    auto filter = filter_of(from, to, part_no, result, op_name);
    if (!filter) return fail(filter.error());
    // Reports from before serials, and FAILs without a label, have an empty one: a blank text is no label.
    if (serial.find_first_not_of(" \t\r\n") == std::string::npos) return std::vector<FoundReport>{};
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::vector<FoundReport>> {
        constexpr int kMostFound = 20;  // one label is on one part: more reports than a few is not a search
        // A label matches only the same bytes. The column's collation, which the index is sorted by,
        // ignores letter case and trailing blanks: it finds the candidates, the bytes decide.
        auto reports = stored_reports(conn, stored_select() +
                                                 " WHERE serial = ? AND CAST(serial AS BINARY) = CAST(? AS BINARY) "
                                                 "ORDER BY id LIMIT " + std::to_string(kMostFound),
                                      {serial, serial});
        if (!reports) return fetch_failed(reports.error());

        std::vector<FoundReport> found;
        for (StoredReport& report : *reports) {
            auto position = position_among(conn, *filter, report.id);
            if (!position) return fetch_failed(position.error());
            found.push_back({*position, std::move(report)});
        }
        return found;
    });
}

Result<ReportChoices> report_filter_choices(const db::Database& database, const KeptReports& kept) {
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<ReportChoices> {
        auto parts = distinct_values(conn, "part_no");
        if (!parts) return fetch_failed(parts.error());
        auto operators = distinct_values(conn, "op_name");
        if (!operators) return fetch_failed(operators.error());
        return ReportChoices{std::move(*parts), std::move(*operators)};
    });
}

// ---- For the summaries beside these (reports/report_sql.hpp) ----

void store_kept_reports(const KeptReports& kept, db::Connection& conn) { kept.store_unsaved(conn, insert_report); }

std::unexpected<std::string> fetch_failure(const std::string& why) { return fetch_failed(why); }

std::string filter_conditions(const ReportFilter& filter, std::vector<db::Param>& params) {
    Where where = where_of(filter);
    params.insert(params.end(), where.params.begin(), where.params.end());
    return where.sql;
}

}  // namespace reports
