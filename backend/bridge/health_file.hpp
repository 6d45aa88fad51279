#pragma once
// The window's health file: written at the start, then every 5 s from the window's event loop on
// purpose: a window that stalls stops its heartbeat, which is what the plant's alert looks for.
#include <glib.h>

#include "bridge/health_writer.hpp"

namespace bridge {

class HealthFile {
public:
    HealthFile(StationContext& station, TaskPool& workers);
    ~HealthFile();
    HealthFile(const HealthFile&) = delete;
    HealthFile& operator=(const HealthFile&) = delete;

private:
    static gboolean on_tick(gpointer self);

    HealthWriter writer_;
    guint source_ = 0;
};

}  // namespace bridge
