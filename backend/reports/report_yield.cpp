#include "reports/report_yield.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "db/database.hpp"
#include "reports/report_sql.hpp"

namespace reports {

namespace {

std::unexpected<std::string> unknown_grouping(const std::string& by) {
    return fail("Invalid grouping '" + by + "': reports are grouped by hour, shift or part");
}

std::optional<YieldGrouping> grouping_named(const std::string& by) {
    if (by == "hour") return YieldGrouping::hour;
    if (by == "shift") return YieldGrouping::shift;
    if (by == "part") return YieldGrouping::part;
    return std::nullopt;
}

// The hour of a report's time of day, 0-23, or -1. The run page writes the time as its clock
// shows it: "14:05:09" on a 24-hour clock, "2:05:09 PM" (or "2:05:09\u202fPM") on a 12-hour one.
constexpr const char* kHourOfTime =
    "CASE WHEN time NOT REGEXP '^([01]?[0-9]|2[0-3]):[0-5][0-9]' THEN -1 "
    "WHEN time LIKE '%PM' THEN MOD(CAST(SUBSTRING_INDEX(time, ':', 1) AS UNSIGNED), 12) + 12 "
    "WHEN time LIKE '%AM' THEN MOD(CAST(SUBSTRING_INDEX(time, ':', 1) AS UNSIGNED), 12) "
    "ELSE CAST(SUBSTRING_INDEX(time, ':', 1) AS UNSIGNED) END";

// A statement's text from its pieces. (Built by appending, workaround: gcc12-false-warnings: g++ 12 warns falsely of an overflow in
// long chains of std::string temporaries joined with `+`.)
std::string text_of(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    return text;
}

// The day a report's shift began: the night shift (C, 22:00 to 06:00 as the run page divides the
// day) began the evening before its reports after midnight.
std::string shift_day() {
    return text_of({"IF(shift = 'C' AND (", kHourOfTime,
                    ") BETWEEN 0 AND 5, COALESCE(DATE_FORMAT(STR_TO_DATE(date, '%Y-%m-%d') - INTERVAL 1 DAY, '%Y-%m-%d'), date), "
                    "date)"});
}

constexpr const char* kCounts = "COUNT(*), SUM(result = 'PASS'), SUM(result = 'FAIL')";

// The statement that counts the selected reports (`where`) by `by`: the group's names, then its counts.
std::string grouped_select(YieldGrouping by, const std::string& where) {
    switch (by) {
        case YieldGrouping::hour:
            return text_of({"SELECT date, hour, ", kCounts, " FROM (SELECT date, result, ", kHourOfTime,
                            " AS hour FROM report_table", where, ") AS stamped GROUP BY date, hour ORDER BY date, hour"});
        case YieldGrouping::shift:
            return text_of({"SELECT day, shift, ", kCounts, " FROM (SELECT shift, result, ", shift_day(),
                            " AS day FROM report_table", where, ") AS stamped GROUP BY day, shift ORDER BY day, shift"});
        case YieldGrouping::part:
            return text_of({"SELECT part_no, ", kCounts, " FROM report_table", where, " GROUP BY part_no ORDER BY part_no"});
    }
    return {};
}

Result<YieldGroup> group_of(YieldGrouping by, const db::Row& row) {
    YieldGroup group;
    group.by = by;
    std::size_t at = 0;
    if (by == YieldGrouping::part) {
        if (auto read = row.read_texts({{at++, &group.part_no}}); !read) return fail(read.error());
    } else {
        if (auto read = row.read_texts({{at++, &group.date}}); !read) return fail(read.error());
        if (by == YieldGrouping::hour) {
            auto hour = row.int32(at++);
            if (!hour) return fail(hour.error());
            group.hour = *hour;
        } else if (auto read = row.read_texts({{at++, &group.shift}}); !read) {
            return fail(read.error());
        }
    }
    for (std::uint32_t* count : {&group.count, &group.pass, &group.fail}) {
        auto value = row.uint32(at++);
        if (!value) return fail(value.error());
        *count = *value;
    }
    return group;
}

}  // namespace

Result<std::vector<YieldGroup>> summarize_yield(const db::Database& database, const KeptReports& kept,
                                                const std::string& by, const OptionalText& from, const OptionalText& to,
                                                const OptionalText& part_no, const OptionalText& result,
                                                const OptionalText& op_name) {
    const auto grouping = grouping_named(by);
    if (!grouping) return unknown_grouping(by);
    auto filter = filter_of(from, to, part_no, result, op_name);
    if (!filter) return fail(filter.error());
    return with_reports(database, kept, [&](db::Connection& conn) -> Result<std::vector<YieldGroup>> {
        std::vector<db::Param> params;
        const std::string where = filter_conditions(*filter, params);
        auto rows = conn.select(grouped_select(*grouping, where), params);
        if (!rows) return fetch_failure(rows.error());
        auto groups = db::read_rows(*rows, [&](const db::Row& row) { return group_of(*grouping, row); });
        if (!groups) return fetch_failure(groups.error());
        return groups;
    });
}

}  // namespace reports
