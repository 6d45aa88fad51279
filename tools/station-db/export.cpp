// export-reports writes the reports the options select, for the plant's systems: CSV as the report
// page's export writes it, or a JSON array of the records the report page reads. Streamed: any
// number of reports costs the same memory.
#include <climits>
#include <cstdint>
#include <iostream>
#include <string>

#include "bridge/json_text.hpp"
#include "bridge/records_json.hpp"
#include "reports/report_export.hpp"
#include "station_db.hpp"

namespace station_db {

int export_reports(const Options& options) {
    const auto station = station_of(options);
    const std::string format = options.value_or("--format", "csv");
    if (format != "csv" && format != "json") die("--format is csv or json");
    const auto filter = value_or_die(reports::filter_of(options.value("--from"), options.value("--to"),
                                                        options.value("--part"), options.value("--result"),
                                                        options.value("--operator")));
    auto conn = value_or_die(station->database.connect());

    std::ios::sync_with_stdio(false);
    const bool csv = format == "csv";
    std::cout << (csv ? reports::csv_header() : "[");
    bool first = true;
    auto exported = reports::for_each_selected(
        conn, filter, 0, INT64_MAX, UINT64_MAX, [&](const reports::StoredReport& report) -> Result<void> {
            if (csv) std::cout << reports::csv_row(report);
            else std::cout << (first ? "\n" : ",\n") << bridge::json_text(bridge::Json(report));
            first = false;
            if (!std::cout) return fail("cannot write to standard output");
            return {};
        });
    if (!csv) std::cout << (first ? "]\n" : "\n]\n");
    std::cout.flush();
    if (!exported) die(exported.error());
    return 0;
}

}  // namespace station_db
