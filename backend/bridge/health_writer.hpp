#pragma once
// The station's health file, tavriner_vurovi.prom, written into the folder node_exporter reads it from
// (the settings file's [health] textfile_folder; not set: no file). The window writes it from its
// event loop (health_file.hpp); the system test's driver, which stands in for the window in the
// guest, from a thread of its own.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "bridge/station_context.hpp"
#include "common/task_pool.hpp"

namespace bridge {

// What the station says of itself now, for the file.
health::Snapshot health_snapshot(StationContext& station);

// Writes the health file into the settings' folder; a failure is told once, and its end. When no
// command has had an answer from the database for kProbeAfter, a write also has `workers` reach
// for it (Database::probe), so that the file's link state is never older than that by much,
// whether anybody uses the station or not. One probe at a time; the write never waits for it.
class HealthWriter {
public:
    static constexpr auto kProbeAfter = std::chrono::seconds(15);

    HealthWriter(StationContext& station, TaskPool& workers);
    // Whether the settings name a folder.
    bool enabled() const { return !folder_.empty(); }
    void write();

private:
    StationContext& station_;
    TaskPool& workers_;
    std::string folder_;
    std::string last_error_;  // told once, not at every write
    // Set while a probe runs; shared with it, since the pool's workers may outlive this object.
    std::shared_ptr<std::atomic<bool>> probing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace bridge
