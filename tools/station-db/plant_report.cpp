// plant-report writes, for the plant, every station database that the settings file's account can
// see (a read-only plant account is meant): per station, per part and per shift, the reports,
// passes, fails and first-pass yield of the dates asked for (reports/plant_report.hpp). As CSV, as JSON,
// or as one HTML file that carries its chart library and the station's yield scripts, with the
// charts of the report page's yield view and the same numbers in tables.
#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json_text.hpp"
#include "common/csv.hpp"
#include "db/database.hpp"
#include "reports/plant_report.hpp"
#include "reports/report_export.hpp"
#include "station_db.hpp"

namespace station_db {

// The plant report's page and the scripts it carries (generated: plant_page.cpp).
extern const std::string_view kPlantPage, kChartLibrary, kYieldViewScript, kYieldChartsScript;

namespace {

using plant_report::Counts;
using plant_report::StationYield;
using Json = nlohmann::ordered_json;

std::string yield_text(const Counts& counts) {
    const auto shown = plant_report::shown_yield(counts);
    if (!shown) return "";
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%.1f", *shown);
    return text.data();
}

// ---- CSV: a row for each station's reports, then one for each of its parts and shifts ----------

std::string csv_line(const StationYield& s, std::string_view group, std::string_view name, const Counts& c) {
    const std::string station = s.station.value_or("");
    std::string line;
    for (std::string_view cell : {std::string_view(s.database), std::string_view(station), group, name})
        line += csv_cell(cell) + ',';
    return line + std::to_string(c.count) + ',' + std::to_string(c.pass) + ',' + std::to_string(c.fail) + ',' +
           yield_text(c) + "\r\n";
}

void write_csv(const std::vector<StationYield>& stations) {
    std::cout << "database,station,group,name,reports,pass,fail,first_pass_yield\r\n";
    for (const StationYield& s : stations) {
        std::cout << csv_line(s, "station", "", s.total);
        for (const auto& [part, counts] : s.parts) std::cout << csv_line(s, "part", part, counts);
        for (const auto& [shift, counts] : s.shifts) std::cout << csv_line(s, "shift", shift, counts);
    }
}

// ---- JSON: the report as one object; the HTML page reads the same ---------------------------------

Json counts_json(Json object, const Counts& c) {
    object["count"] = c.count;
    object["pass"] = c.pass;
    object["fail"] = c.fail;
    const auto shown = plant_report::shown_yield(c);
    object["yield"] = shown ? Json(*shown) : Json();
    return object;
}

Json named_list(const char* key, const std::map<std::string, Counts>& groups) {
    Json list = Json::array();
    for (const auto& [name, counts] : groups) list.push_back(counts_json(Json{{key, name}}, counts));
    return list;
}

Json report_json(const reports::ReportFilter& filter, const std::vector<StationYield>& stations) {
    const auto date = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    Json list = Json::array();
    for (const StationYield& s : stations) {
        Json station = counts_json(
            Json{{"database", s.database}, {"station", s.station ? Json(*s.station) : Json()}}, s.total);
        station["parts"] = named_list("part_no", s.parts);
        station["shifts"] = named_list("shift", s.shifts);
        list.push_back(std::move(station));
    }
    return Json{{"from", date(filter.from)}, {"to", date(filter.to)}, {"stations", std::move(list)}};
}

// ---- HTML: the page with its scripts and the report put in --------------------------------------

std::string title_of(const reports::ReportFilter& filter) {
    if (filter.from.empty() && filter.to.empty()) return "Plant report, every day";
    return "Plant report " + (filter.from.empty() ? std::string("…") : filter.from) + " – " +
           (filter.to.empty() ? std::string("…") : filter.to);
}

// JSON that may stand inside a script element: no "<" (so no "</script>"), written \u003c.
std::string script_json(const Json& value) {
    std::string text;
    for (char c : bridge::json_text(value)) text += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return text;
}

// The page with each {{name}} of `parts` replaced, in one pass: a part's own text is never read again.
std::string filled(std::string_view page, std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = page.find("{{", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = page.find("}}", open);
        const auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) {
            return close != std::string_view::npos && page.substr(open + 2, close - open - 2) == p.first;
        });
        out += page.substr(at, open - at);
        if (part == parts.end()) {
            out += "{{";
            at = open + 2;
            continue;
        }
        out += part->second;
        at = close + 2;
    }
    return out += page.substr(at);
}

}  // namespace

int plant_report(const Options& options) {
    const auto station = station_of(options);
    const std::string format = options.value_or("--format", "csv");
    if (format != "csv" && format != "json" && format != "html") die("--format is csv, json or html");
    const auto filter = value_or_die(reports::filter_of(options.value("--from"), options.value("--to"), {}, {}, {}));
    const auto settings = value_or_die(station->settings.file());
    auto url = value_or_die(db::database_url(settings));
    url.name.clear();  // the statements name each database
    auto conn = value_or_die(db::open_connection(url, db::kAdministratorWaits));

    std::vector<StationYield> stations;
    for (const auto& database : value_or_die(plant_report::station_databases(conn)))
        for (StationYield& yields : value_or_die(plant_report::station_yields(conn, database, filter)))
            stations.push_back(std::move(yields));

    std::ios::sync_with_stdio(false);
    if (format == "csv") {
        write_csv(stations);
    } else if (format == "json") {
        std::cout << bridge::json_text(report_json(filter, stations)) << "\n";
    } else {
        const std::string title = title_of(filter);  // dates checked as yyyy-mm-dd: nothing to escape
        const std::string data = script_json(report_json(filter, stations));
        std::cout << filled(kPlantPage, {{"title", title},
                                         {"chartlib.js", kChartLibrary},
                                         {"yield_view.js", kYieldViewScript},
                                         {"yield_charts.js", kYieldChartsScript},
                                         {"data", data}});
    }
    std::cout.flush();
    if (!std::cout) die("cannot write to standard output");
    return 0;
}

}  // namespace station_db
