#pragma once
// Yield at a glance: the passes and fails of the reports the report page's filters select, in
// groups (per hour of each day, per shift of each day, per part), counted by the database server
// from the same reports and conditions as the page's count line, so that the groups of one
// grouping always add up to that line.
//
// First-pass yield, as the station reports it: passes / (passes + fails) of a group, in per cent.
// A report is one test cycle, and the stored reports do not tell a part's first test from a retest:
// a part that failed and was tested again counts again, once per cycle. So the figure is the share
// of test cycles that passed. Reports with another result than PASS or FAIL are counted in a
// group's reports but not in its yield; a group without passes or fails has no yield.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "reports/reports.hpp"

namespace db {
class Database;
}

namespace reports {

enum class YieldGrouping { hour, shift, part };

// One group's reports. Which members name the group follows from `by`:
//   hour   date and hour: the hour of the report's time of day (0-23; -1 for a time that reads
//          as none: the run page writes the time as its clock shows it, "14:05:09" or
//          "2:05:09 PM")
//   shift  date and shift: the night shift's reports after midnight (shift C, hours 0-5 as the run
//          page divides the day) belong to the day that shift began, the evening before
//   part   part_no
struct YieldGroup {
    YieldGrouping by = YieldGrouping::part;
    std::string date;
    std::int32_t hour = -1;
    std::string shift;
    std::string part_no;
    std::uint32_t count = 0, pass = 0, fail = 0;
};

// The groups of the reports the filters select (as summarize_reports takes them), grouped `by`
// "hour", "shift" or "part", in the order of their names (days and hours ascending).
Result<std::vector<YieldGroup>> summarize_yield(const db::Database& database, const KeptReports& kept,
                                                const std::string& by, const OptionalText& from, const OptionalText& to,
                                                const OptionalText& part_no, const OptionalText& result,
                                                const OptionalText& op_name);

}  // namespace reports
