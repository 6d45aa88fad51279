// The station: one window on the carried pages, every page call carried to the command table.
// Nothing else is opened at start: the database, the serial lines and the I/O lines are opened
// by the first command that needs them.
#include <gtk/gtk.h>

#include <cstdio>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"

int main() {
    g_set_prgname("tavriner_vurovi");
    g_set_application_name("tavriner_vurovi");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running tavriner_vurovi application: cannot open the display\n");
        return 1;
    }
    TaskPool workers(4);
    bridge::Dispatcher dispatcher(bridge::command_table(), workers);
    bridge::WindowShell shell(dispatcher, {.fullscreen = true});
    g_signal_connect(shell.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    shell.open("index.html");
    gtk_main();
    return 0;
}
