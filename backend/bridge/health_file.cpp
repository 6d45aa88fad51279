/*
 * Drives the health writer from the GLib main loop: one write at construction, then one every five
 * seconds until destruction removes the timer.
 */
#include "bridge/health_file.hpp"

namespace bridge {

HealthFile::HealthFile(StationContext& station, TaskPool& workers) : writer_(station, workers) {
    if (!writer_.enabled()) return;
    writer_.write();
    source_ = g_timeout_add_seconds(5, on_tick, this);
}

HealthFile::~HealthFile() {
    if (source_) g_source_remove(source_);
}

gboolean HealthFile::on_tick(gpointer self) {
    static_cast<HealthFile*>(self)->writer_.write();
    return G_SOURCE_CONTINUE;
}

}  // namespace bridge
