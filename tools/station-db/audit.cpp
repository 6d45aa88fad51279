// audit writes the station's audit trail (every change of users, parts and settings, made through
// the station or outside it) to standard output, in the order made: CSV as the reports' export writes it, or a JSON
// array of the records the station's audit panel reads. Streamed: any number of rows costs the same
// memory.
#include <iostream>
#include <string>

#include "audit/audit.hpp"
#include "bridge/json_text.hpp"
#include "bridge/records_json.hpp"
#include "common/dates.hpp"
#include "station_db.hpp"

namespace station_db {

int audit(const Options& options) {
    const auto station = station_of(options);
    const std::string format = options.value_or("--format", "csv");
    if (format != "csv" && format != "json") die("--format is csv or json");
    // The dates are checked before anything is written: a refusal leaves standard output empty.
    (void)value_or_die(date_range_of(options.value("--from"), options.value("--to")));
    auto conn = value_or_die(station->database.connect());

    std::ios::sync_with_stdio(false);
    const bool csv = format == "csv";
    std::cout << (csv ? audit::csv_header() : "[");
    bool first = true;
    auto written = audit::for_each_entry(conn, options.value("--from"), options.value("--to"),
                                         [&](const audit::Entry& entry) -> Result<void> {
                                             if (csv) std::cout << audit::csv_row(entry);
                                             else std::cout << (first ? "\n" : ",\n") << bridge::json_text(bridge::Json(entry));
                                             first = false;
                                             if (!std::cout) return fail("cannot write to standard output");
                                             return {};
                                         });
    if (!csv) std::cout << (first ? "]\n" : "\n]\n");
    std::cout.flush();
    if (!written) die(written.error());
    return 0;
}

}  // namespace station_db
