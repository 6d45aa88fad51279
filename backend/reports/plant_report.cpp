/*
 * Counts the reports of station databases for the plant report. station_databases uses
 * information_schema to find each database whose report_table has the columns read here.
 * station_yields then groups one database's reports of a date range by station, part and shift,
 * folding each row into its station's Counts. shown_yield turns Counts into the percentage the
 * pages show.
 */
#include "reports/plant_report.hpp"

#include <cmath>

#include "db/database.hpp"
#include "reports/report_sql.hpp"

namespace plant_report {

namespace {

// A name as a statement takes it between backquotes: each backquote doubled.
std::string quoted_name(const std::string& name) {
    std::string quoted = "`";
    // For example, a`b becomes `a``b`.
    for (char c : name) quoted += c == '`' ? std::string("``") : std::string(1, c);
    return quoted + "`";
}

Result<std::uint64_t> count_at(const db::Row& row, std::size_t column) {
    auto value = row.int64(column);
    if (!value) return fail(value.error());
    return static_cast<std::uint64_t>(*value);
}

}  // namespace

Counts& Counts::operator+=(const Counts& other) {
    count += other.count;
    pass += other.pass;
    fail += other.fail;
    return *this;
}

std::optional<double> shown_yield(const Counts& counts) {
    const std::uint64_t tested = counts.pass + counts.fail;
    // Reports that neither passed nor failed are counted in count only, so a group holding only
    // such reports has no yield.
    if (tested == 0) return std::nullopt;
    // The same steps as the pages take, so that both round alike.
    const double rounded = std::round(100.0 * static_cast<double>(counts.pass) / static_cast<double>(tested) * 10) / 10;
    // 9999 passes and 1 fail give 99.99, which rounds to 100.0, so 99.9 is shown instead; 1 pass
    // and 9999 fails likewise give 0.1 instead of 0.0.
    if (counts.fail > 0 && rounded >= 100) return 99.9;
    if (counts.pass > 0 && rounded <= 0) return 0.1;
    return rounded;
}

Result<std::vector<StationDatabase>> station_databases(db::Connection& conn) {
    // The server lists only the columns the account may read.
    auto rows = conn.query(
        "SELECT TABLE_SCHEMA, MAX(COLUMN_NAME = 'station') FROM information_schema.COLUMNS "
        "WHERE TABLE_NAME = 'report_table' AND COLUMN_NAME IN ('part_no', 'date', 'shift', 'result', 'station') "
        "GROUP BY TABLE_SCHEMA HAVING SUM(COLUMN_NAME IN ('part_no', 'date', 'shift', 'result')) = 4 "
        "ORDER BY TABLE_SCHEMA");
    if (!rows) return fail(rows.error());
    // A database needs all four of part_no, date, shift and result (the SUM is 4); the MAX is 1
    // exactly when it also has a station column.
    return db::read_rows(*rows, [](const db::Row& row) -> Result<StationDatabase> {
        StationDatabase database;
        if (auto read = row.read_texts({{0, &database.name}}); !read) return fail(read.error());
        auto has_station = row.int32(1);
        if (!has_station) return fail(has_station.error());
        database.has_station = *has_station == 1;
        return database;
    });
}

Result<std::vector<StationYield>> station_yields(db::Connection& conn, const StationDatabase& database,
                                                 const reports::ReportFilter& filter) {
    std::vector<db::Param> params;
    // Only the dates are copied, so the filter's other conditions never narrow the plant report.
    reports::ReportFilter dates;
    dates.from = filter.from;
    dates.to = filter.to;
    const std::string where = reports::filter_conditions(dates, params);
    // Without a station column every row selects '' as its station, so the database forms one
    // group. Ordering by station first keeps each station's rows together, and the grouping below
    // relies on that.
    auto rows = conn.select(std::string("SELECT ") + (database.has_station ? "station" : "''") +
                                ", part_no, shift, COUNT(*), SUM(result = 'PASS'), SUM(result = 'FAIL') FROM " +
                                quoted_name(database.name) + ".report_table" + where +
                                " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                            params);
    if (!rows) return fail(database.name + ": " + rows.error());
    std::vector<StationYield> stations;
    for (const db::Row& row : *rows) {
        std::string station, part, shift;
        if (auto read = row.read_texts({{0, &station}, {1, &part}, {2, &shift}}); !read)
            return fail(database.name + ": " + read.error());
        Counts counts;
        for (auto [column, count] : {std::pair{3, &counts.count}, {4, &counts.pass}, {5, &counts.fail}}) {
            auto value = count_at(row, static_cast<std::size_t>(column));
            if (!value) return fail(database.name + ": " + value.error());
            *count = *value;
        }
        // A new StationYield starts whenever the station text changes. Without a station column
        // the station stays unset, and value_or("") then matches the '' that each row carries.
        if (stations.empty() || stations.back().station.value_or("") != station) {
            stations.emplace_back();
            stations.back().database = database.name;
            if (database.has_station) stations.back().station = station;
        }
        StationYield& yields = stations.back();
        yields.total += counts;
        // operator[] starts a part or shift not yet seen at zero counts.
        yields.parts[part] += counts;
        yields.shifts[shift] += counts;
    }
    return stations;
}

}  // namespace plant_report
