// health prints the station's health as JSON for a technician at the station: the file the window
// writes every 5 s into the folder node_exporter reads it from ([health] textfile_folder of the settings
// file), so the same numbers the plant's monitoring sees, and how long ago the window wrote them.
// A window that has stalled or ended shows as "stale" (its heartbeat over 60 s old).
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bridge/json_text.hpp"
#include "health/metrics.hpp"
#include "station_db.hpp"

namespace station_db {

int show_health(const Options& options) {
    const auto station = station_of(options);
    const auto settings = value_or_die(station->settings.file());
    const auto folder = settings.get("health", "textfile_folder");
    if (!folder || folder->empty())
        die("no [health] textfile_folder is set in " + settings.path() + ": the station writes no health file");
    const std::string path = *folder + "/" + health::kFileName;
    std::ifstream file(path);
    if (!file) die("the station has written no health file " + path + " (is it running?)");
    std::ostringstream text;
    text << file.rdbuf();
    const auto samples = value_or_die(health::read_samples(text.str()));

    bridge::Json metrics = bridge::Json::object();
    double heartbeat = 0;
    for (const health::Sample& sample : samples) {
        bridge::Json entry = bridge::Json::object();
        for (const auto& [name, value] : sample.labels) entry[name] = value;
        entry["value"] = sample.value;
        metrics[sample.name].push_back(entry);
        if (sample.name == "station_heartbeat_timestamp_seconds") heartbeat = sample.value;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double age = heartbeat > 0 ? now - heartbeat : -1;
    bridge::Json health{{"file", path}, {"heartbeat_age_seconds", age}, {"stale", age < 0 || age > 60}, {"metrics", metrics}};
    std::cout << bridge::json_text(health) << "\n";
    return 0;
}

}  // namespace station_db
