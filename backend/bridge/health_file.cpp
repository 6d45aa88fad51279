#include "bridge/health_file.hpp"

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
    if (link.last_answer != std::chrono::system_clock::time_point{})
        snapshot.last_db_success_seconds = std::chrono::duration<double>(link.last_answer.time_since_epoch()).count();
    if (auto user = station.session.user()) snapshot.role = user->role;
    snapshot.lockouts = station.session.guard().lockouts();
    return snapshot;
}

HealthFile::HealthFile(StationContext& station) : station_(station) {
    auto file = station.settings.file();
    if (file) folder_ = file->get("health", "textfile_folder").value_or("");
    if (folder_.empty()) return;
    write();
    source_ = g_timeout_add_seconds(5, on_tick, this);
}

HealthFile::~HealthFile() {
    if (source_) g_source_remove(source_);
}

gboolean HealthFile::on_tick(gpointer self) {
    static_cast<HealthFile*>(self)->write();
    return G_SOURCE_CONTINUE;
}

void HealthFile::write() {
    station_.metrics.reports_kept(station_.kept_reports.waiting());
    auto written = health::write_textfile(folder_, health::kFileName, station_.metrics.exposition(health_snapshot(station_)));
    const std::string error = written ? "" : written.error();
    if (error != last_error_ && !error.empty()) print_error_line(error);
    if (error.empty() && !last_error_.empty()) print_error_line("The health file is written again in " + folder_);
    last_error_ = error;
}

}  // namespace bridge
