#include "bridge/station.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/health_file.hpp"
#include "bridge/window_shell.hpp"
#include "common/diagnostics.hpp"
#include "common/task_pool.hpp"

namespace bridge {

namespace {

// Closing the window ends the program. The window is destroyed again when the shell goes, after
// the loop has already ended (a probe may end it first): no loop is left to end then.
void end_main_loop(GtkWidget*, gpointer) {
    if (gtk_main_level() > 0) gtk_main_quit();
}

// SIGTERM (the service stopped, the computer shutting down) and SIGINT end the event loop, so the
// program ends as after a closed window: the commands still running (a report being stored) finish
// before the worker threads are joined, and the exit status is 0.
gboolean end_on_signal(gpointer) {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run_station(const std::function<void(WindowShell&)>& before_open) {
    g_set_prgname("tavriner_vurovi");
    g_set_application_name("tavriner_vurovi");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running tavriner_vurovi application: cannot open the display\n");
        return 1;
    }
    // Under the kiosk service standard output is the journal: the input polls' lines, hundreds a
    // second, would crowd out the lines that matter (journald drops a service's lines past its rate).
    fold_repeated_lines(std::chrono::seconds(1), std::chrono::seconds(10));
    StationContext station(StationPlaces::from_environment());
    station.session.bind_to_window();
    TaskPool workers(4);
    HealthFile health_file(station, workers);
    Dispatcher dispatcher(command_table(), station, workers);
    WindowShell shell(dispatcher, {.fullscreen = true});
    g_signal_connect(shell.window(), "destroy", G_CALLBACK(end_main_loop), nullptr);
    const guint on_term = g_unix_signal_add(SIGTERM, end_on_signal, nullptr);
    const guint on_int = g_unix_signal_add(SIGINT, end_on_signal, nullptr);
    if (before_open) before_open(shell);
    shell.open("index.html");
    gtk_main();
    g_source_remove(on_term);
    g_source_remove(on_int);
    return 0;
}

}  // namespace bridge
