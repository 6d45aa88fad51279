#include "db/reports.hpp"

#include <optional>

#include "common/diagnostics.hpp"
#include "db/database.hpp"
#include "db/unsaved_reports.hpp"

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

// The report columns in their record's order, read from a row of kReportColumns.
constexpr const char* kReportColumns =
    "SELECT part_no, date, time, shift, op_name, wo, fc, result, res_data, error FROM report_table";

Result<ReportEntry> report_of(const db::Row& row) {
    ReportEntry e;
    auto read = row.read_texts({{0, &e.part_no}, {1, &e.date}, {2, &e.time}, {3, &e.shift}, {4, &e.op_name},
                                {5, &e.wo}, {6, &e.fc}, {7, &e.result}, {8, &e.res_data}, {9, &e.error}});
    if (!read) return fail(read.error());
    return e;
}

Result<void> insert_report(db::Connection& conn, const ReportColumns& r) {
    auto inserted = conn.execute(
        "INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10]});
    if (!inserted) return fail(inserted.error());
    return {};
}

// A connection for the report commands: the reports kept while the database was away are stored
// first, so they come before a new report and appear in every list.
Result<db::Connection> reports_connection() {
    auto conn = db::get_db_connection();
    if (conn) store_unsaved(*conn, insert_report);
    return conn;
}

std::optional<Counter> counter_named(const std::string& result) {
    if (result == "pass_") return kPassCounter;
    if (result == "fail_") return kFailCounter;
    return std::nullopt;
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

}  // namespace

Result<PartResultCounts> get_or_insert_test_result_count(const std::string& part_name) {
    auto conn = db::get_db_connection();
    if (!conn) return fail(conn.error());
    auto counts = read_counts(*conn, part_name);
    if (!counts) return fail("Failed to fetch test counts: " + counts.error());
    if (*counts) return **counts;

    auto inserted = conn->execute("INSERT INTO part_add (part_name, pass_, fail_) VALUES (?, 0, 0)", {part_name});
    if (inserted) return PartResultCounts{0, 0};
    // part_name is a unique key: when an overlapping first call inserted the row meanwhile, its
    // counts are the answer.
    auto now = read_counts(*conn, part_name);
    if (now && *now) return **now;
    return fail("Failed to insert new part: " + inserted.error());
}

Result<std::string> update_test_result_count(const std::string& part_name, const std::string& result) {
    print_line("Job count function called");
    auto counter = counter_named(result);
    if (!counter) return fail("Invalid counter '" + result + "': only pass_ and fail_ can be raised");

    auto conn = db::get_db_connection();
    if (!conn) return fail(conn.error());
    auto row = conn->select_first(counter->read, {part_name});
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
    auto raised = conn->execute(counter->raise, {part_name});
    if (!raised) return fail("Failed to update count: " + raised.error());
    return std::string("Test result count updated successfully");
}

Result<void> save_report_to_db(const std::string& part_no, const std::string& date, const std::string& time,
                               const std::string& shift, const std::string& op_name, const std::string& wo,
                               const std::string& fc, const std::string& result, const std::string& res_data,
                               const std::string& error, const std::optional<std::string>& serial) {
    const ReportColumns report{part_no, date, time, shift, op_name, wo, fc, result, res_data, error,
                               serial.value_or("")};
    auto conn = reports_connection();
    if (!conn) {
        // The page shows the failure; the report itself waits on disk for the database to answer
        // again, or goes to the journal when the disk cannot take it either.
        keep_unsaved(report);
        return fail(conn.error());
    }
    return insert_report(*conn, report);
}

Result<std::vector<ReportEntry>> fetch_report_entries() {
    auto conn = reports_connection();
    if (!conn) return fail(conn.error());
    // Years of reports: each row goes straight from the connection into its entry.
    std::vector<ReportEntry> entries;
    auto read = conn->for_each_row(kReportColumns, [&entries](const db::Row& row) -> Result<void> {
        auto entry = report_of(row);
        if (!entry) return fail(entry.error());
        entries.push_back(std::move(*entry));
        return {};
    });
    if (!read) return fail("Failed to fetch report data: " + read.error());
    return entries;
}

Result<std::uint32_t> count_report_entries() {
    auto conn = reports_connection();
    if (!conn) return fail(conn.error());
    auto row = conn->query_first("SELECT COUNT(*) FROM report_table");
    if (!row) return fail("Failed to fetch report data: " + row.error());
    if (!*row) return 0u;  // COUNT(*) gives one row; none would mean no reports
    auto total = (*row)->uint32(0);
    if (!total) return fail("Failed to fetch report data: " + total.error());
    return *total;
}

Result<std::vector<ReportEntry>> fetch_report_range(std::int32_t start, std::int32_t count) {
    if (start < 0 || count < 0 || count > kMaxReportRange)
        return fail("Invalid report range: start must be 0 or more and count from 0 to " +
                    std::to_string(kMaxReportRange));
    auto conn = reports_connection();
    if (!conn) return fail(conn.error());
    // The id keeps the order stored; a report's position is its place in that order.
    auto rows = conn->select(std::string(kReportColumns) + " ORDER BY id LIMIT ? OFFSET ?", {count, start});
    if (!rows) return fail("Failed to fetch report data: " + rows.error());
    std::vector<ReportEntry> entries;
    entries.reserve(rows->size());
    for (const db::Row& row : *rows) {
        auto entry = report_of(row);
        if (!entry) return fail("Failed to fetch report data: " + entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace reports
