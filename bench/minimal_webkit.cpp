// The floor for startup_bench: the least GTK+WebKit program that shows the station's login page.
// One window as large as the screen, one web view, the page served from a scheme of its own out of
// the same compiled GResource (stored compressed, as the station carries it), no bridge, no
// command table.
// The scheme is secure and CORS-enabled as the station's is, so that the page's modules load the
// same way. (Without the bridge, the login module stops once it reaches for it; nothing runs at
// load anyway.)
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "startup_bench.hpp"

extern "C" GResource* station_pages_get_resource(void);

namespace {

const char* content_type_of(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    GBytes* body = g_resource_lookup_data(station_pages_get_resource(), ("/station/pages" + path).c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!body) body = g_bytes_new_static("", 0);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(body), content_type_of(path));
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "minimal", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "minimal");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "minimal");
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);

    // As large as the station's window, which covers the screen with or without a window manager.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle screen{0, 0, 800, 600};
    if (monitor) gdk_monitor_get_geometry(monitor, &screen);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);

    startup_probe::report_when_loaded(view);
    webkit_web_view_load_uri(view, "minimal://app/index.html");
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
