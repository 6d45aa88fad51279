/*
 * Gathers the station's version, schema, name, database link, session role and lockouts, and
 * writes them as metrics text into the configured folder, asking a worker to probe a stale
 * database link.
 */
#include "bridge/health_writer.hpp"

#include "common/diagnostics.hpp"
#include "db/schema.hpp"

namespace bridge {

health::Snapshot health_snapshot(StationContext& station) {
    health::Snapshot snapshot;
    snapshot.version = STATION_VERSION;
    snapshot.schema = db::kSchemaVersion;
    if (auto file = station.settings.file()) snapshot.station = station_name(*file);
    const auto link = station.database.link_state();
    snapshot.db_up = link.up;
    // A default time point means no answer yet, so the field stays unset instead of reading as the
    // epoch.
    if (link.last_answer != std::chrono::system_clock::time_point{})
        snapshot.last_db_success_seconds = std::chrono::duration<double>(link.last_answer.time_since_epoch()).count();
    if (auto user = station.session.user()) snapshot.role = user->role;
    snapshot.lockouts = station.session.guard().lockouts();
    return snapshot;
}

HealthWriter::HealthWriter(StationContext& station, TaskPool& workers) : station_(station), workers_(workers) {
    if (auto file = station.settings.file()) folder_ = file->get("health", "textfile_folder").value_or("");
}

void HealthWriter::write() {
    if (folder_.empty()) return;
    const auto link = station_.database.link_state();
    // A link that never answered counts as stale too. exchange(true) returns the old flag, so only
    // a writer that finds it false posts a probe; the task keeps its own share of the flag to
    // clear it.
    if (std::chrono::system_clock::now() - link.last_answer > kProbeAfter && !probing_->exchange(true)) {
        workers_.post([&database = station_.database, probing = probing_] {
            database.probe();
            *probing = false;
        });
    }
    station_.metrics.reports_kept(station_.kept_reports.waiting());
    auto written = health::write_textfile(folder_, health::kFileName, station_.metrics.exposition(health_snapshot(station_)));
    const std::string error = written ? "" : written.error();
    // Only changes are printed: failing with A, then A again, then succeeding prints A once and
    // then the recovery line.
    if (error != last_error_ && !error.empty()) print_error_line(error);
    if (error.empty() && !last_error_.empty()) print_error_line("The health file is written again in " + folder_);
    last_error_ = error;
}

}  // namespace bridge
