#pragma once
// The plant report (station-db plant-report): every station database that one account can see,
// each with its reports' counts per station, per part and per shift, and their first-pass yield
// (as the report page's yield view counts it: reports/report_yield.hpp).
//
// A station database is one whose report_table has the columns the report reads (part_no, date,
// shift, result); where it also has a station column, its reports are counted per station name
// in it, else the database is one station.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "reports/reports.hpp"

namespace db {
class Connection;
}

namespace plant_report {

struct Counts {
    std::uint64_t count = 0, pass = 0, fail = 0;
    Counts& operator+=(const Counts& other);
};

// passes / (passes + fails) in per cent, to one decimal, except that a fail never shows 100 % and
// a pass never 0 % (as the yield view shows it: pages/report/yield_view.js); none without either.
std::optional<double> shown_yield(const Counts& counts);

struct StationDatabase {
    std::string name;
    bool has_station = false;
};

// One station's reports: the database, its station name (none without a station column), all its
// reports, and those of each part and each shift, by name.
struct StationYield {
    std::string database;
    std::optional<std::string> station;
    Counts total;
    std::map<std::string, Counts> parts, shifts;
};

// The station databases the connection's account can see, by name.
Result<std::vector<StationDatabase>> station_databases(db::Connection& conn);

// The stations of one database, by station name, over the reports of the dates `filter`
// selects (its from and to; the rest is not used).
Result<std::vector<StationYield>> station_yields(db::Connection& conn, const StationDatabase& database,
                                                 const reports::ReportFilter& filter);

}  // namespace plant_report
