#pragma once
// Pass/fail counters per part name (part_add) and one report row per finished test (report_table).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace reports {

struct PartResultCounts {
    std::int32_t pass = 0;
    std::int32_t fail = 0;
};

struct ReportEntry {
    std::string part_no, date, time, shift, op_name, wo, fc, result, res_data, error;
};

Result<PartResultCounts> get_or_insert_test_result_count(const std::string& part_name);
Result<std::string> update_test_result_count(const std::string& part_name, const std::string& result);
// `serial` is the text of the label printed for the tested part; without one it is stored empty.
Result<void> save_report_to_db(const std::string& part_no, const std::string& date, const std::string& time,
                               const std::string& shift, const std::string& op_name, const std::string& wo,
                               const std::string& fc, const std::string& result, const std::string& res_data,
                               const std::string& error, const std::optional<std::string>& serial = std::nullopt);
Result<std::vector<ReportEntry>> fetch_report_entries();

// The report page reads years of reports a screenful at a time: how many there are, and the
// reports at positions [start, start + count) in the order stored. Reports are only ever
// appended, so a position keeps its report.
constexpr std::int32_t kMaxReportRange = 1000;
Result<std::uint32_t> count_report_entries();
Result<std::vector<ReportEntry>> fetch_report_range(std::int32_t start, std::int32_t count);

}  // namespace reports
