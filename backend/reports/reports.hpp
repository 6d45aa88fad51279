#pragma once
// Pass/fail counters per part name (part_add) and one report row per finished test (report_table).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "reports/report_record.hpp"
#include "reports/unsaved_reports.hpp"

namespace db {
class Connection;
class Database;
}
namespace rights {
class Session;
}
namespace health {
class Metrics;
}

namespace reports {

struct PartResultCounts {
    std::int32_t pass = 0;
    std::int32_t fail = 0;
};

Result<PartResultCounts> get_or_insert_test_result_count(const db::Database& database, const std::string& part_name);
Result<std::string> update_test_result_count(const db::Database& database, const std::string& part_name,
                                             const std::string& result);
// Stores `report` under a new key (the key it carries is not used), with the station's name. A FAIL
// that names no approver is approved by whoever's password the session accepted for it (the
// window's rejection keyboard); station-invoke stores what it is given. Each report counts as one
// ended cycle in the station's health.
Result<void> save_report_to_db(const db::Database& database, const KeptReports& kept, rights::Session& session,
                               health::Metrics& metrics, Report report);
// The report lists hold the test's columns (Reach::listed) of each report.
Result<std::vector<Report>> fetch_report_entries(const db::Database& database, const KeptReports& kept);

// The report page reads years of reports a screenful at a time: how many there are, and the
// reports at positions [start, start + count) in the order stored. Reports are only ever
// appended, so a position keeps its report.
constexpr std::int32_t kMaxReportRange = 1000;
Result<std::uint32_t> count_report_entries(const db::Database& database, const KeptReports& kept);
Result<std::vector<Report>> fetch_report_range(const db::Database& database, const KeptReports& kept,
                                                    std::int32_t start, std::int32_t count);

// ---- Finding reports ----------------------------------------------------------------------------
// The report page and the export read any of years of reports by key (the report id), never by
// stepping over the reports before them. Each takes the same optional filters, left out or empty
// for every report: `from` and `to` are dates written yyyy-mm-dd as the run page stores them (both
// ends included), `partNo`, `result` and `opName` are matched whole.
struct ReportFilter {
    std::string from, to, part_no, result, op_name;
};
using OptionalText = std::optional<std::string>;
Result<ReportFilter> filter_of(const OptionalText& from, const OptionalText& to, const OptionalText& part_no,
                               const OptionalText& result, const OptionalText& op_name);

// What the filters select: how many reports, passed and failed, the id of the report at each
// position b × block_size in the order stored (so a block of them is read by key), and the last
// report's id (0 when none is selected). The page receives the starts compacted: a stretch of
// blocks whose starts step by exactly block_size as [first id, number of blocks].
struct ReportSummary {
    std::uint32_t count = 0, pass = 0, fail = 0;
    std::int32_t block_size = 0;
    std::vector<std::int64_t> starts;
    std::int64_t last_id = 0;
};
Result<ReportSummary> summarize_reports(const db::Database& database, const KeptReports& kept, const OptionalText& from,
                                        const OptionalText& to, const OptionalText& part_no, const OptionalText& result,
                                        const OptionalText& op_name);

// The selected reports with from_id <= id < to_id in the order stored, at most `count`
// (kMaxReportRange).
Result<std::vector<StoredReport>> fetch_report_block(const db::Database& database, const KeptReports& kept,
                                                     std::int32_t from_id, std::int32_t to_id, std::int32_t count,
                                                     const OptionalText& from, const OptionalText& to,
                                                     const OptionalText& part_no, const OptionalText& result,
                                                     const OptionalText& op_name);

// The reports `filter` selects with from_id <= id < to_id, in the order stored, at most `count`:
// the one read of reports by key, for the page's blocks and for the export.
Result<std::vector<StoredReport>> read_selected(db::Connection& conn, const ReportFilter& filter, std::int64_t from_id,
                                                std::int64_t to_id, std::int64_t count);

// The reports whose label is exactly `serial` (a scanned label's text: letter case and trailing
// blanks count), in the order stored, each with its position among the reports the filters select;
// no position when the filters leave it out. An empty or blank text finds nothing.
struct FoundReport {
    std::optional<std::uint32_t> position;
    StoredReport report;
};
Result<std::vector<FoundReport>> find_report_by_serial(const db::Database& database, const KeptReports& kept,
                                                       const std::string& serial, const OptionalText& from,
                                                       const OptionalText& to, const OptionalText& part_no,
                                                       const OptionalText& result, const OptionalText& op_name);

// The part numbers and operator names that reports hold, each once, in order: the filters' choices.
struct ReportChoices {
    std::vector<std::string> parts, operators;
};
Result<ReportChoices> report_filter_choices(const db::Database& database, const KeptReports& kept);

}  // namespace reports
