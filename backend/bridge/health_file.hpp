#pragma once
// The station's health file: every 5 s the window writes it into node_exporter's textfile folder
// (the settings file's [health] textfile_folder; not set: no file), as tavriner_vurovi.prom. It is
// written from the window's event loop on purpose: a window that stalls stops its heartbeat, which
// is what the plant's alert looks for.
#include <glib.h>

#include <string>

#include "bridge/station_context.hpp"

namespace bridge {

// What the station says of itself now, for the file.
health::Snapshot health_snapshot(StationContext& station);

class HealthFile {
public:
    explicit HealthFile(StationContext& station);
    ~HealthFile();
    HealthFile(const HealthFile&) = delete;
    HealthFile& operator=(const HealthFile&) = delete;

    // Writes the file now (also what the timer does).
    void write();

private:
    static gboolean on_tick(gpointer self);

    StationContext& station_;
    std::string folder_;
    std::string last_error_;  // told once, not every 5 s
    guint source_ = 0;
};

}  // namespace bridge
