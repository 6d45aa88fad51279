// The station's window itself, apart from any page: what it does with requests to close it. These
// run under Xvfb like every page test, and again as the only client of the kiosk compositor, on its
// headless back end (tests/ui/under-cage), where the close request is a Wayland one.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "ui/harness.hpp"

using namespace std::chrono_literals;

// The station's window cannot be closed from outside (a close button, Alt+F4 in a session with a
// window manager, the compositor's close) and has no decorations; the tests' windows can.
TEST(StationWindow, RefusesCloseRequestsAndHasNoDecorations) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Under the compositor, GTK must really speak Wayland to it, not X through its Xwayland.
    if (std::getenv("STATION_EXPECT_WAYLAND")) {
        ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    }
    bridge::StationContext station(bridge::StationPlaces::with_settings("/nonexistent/station.conf", "/nonexistent"));
    TaskPool workers{1};
    bridge::Dispatcher dispatcher({}, station, workers);
    for (const bool fullscreen : {true, false}) {
        bool destroyed = false;
        bridge::WindowShell shell(dispatcher, {.fullscreen = fullscreen});
        g_signal_connect(shell.window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer done) {
                             *static_cast<bool*>(done) = true;
                         }), &destroyed);
        iterate_until([&] { return gtk_widget_get_mapped(shell.window()); }, 5s);
        ASSERT_TRUE(gtk_widget_get_mapped(shell.window()));
        EXPECT_EQ(gtk_window_get_decorated(GTK_WINDOW(shell.window())), !fullscreen);
        gtk_window_close(GTK_WINDOW(shell.window()));  // as a window manager's or compositor's close asks
        iterate_until([&] { return destroyed; }, 300ms);
        EXPECT_EQ(destroyed, !fullscreen) << (fullscreen ? "the station's window" : "a test window");
    }
}
