#include "bridge/window_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bridge/icon_figure.hpp"
#include "bridge/page_scheme.hpp"

namespace bridge {

namespace {

constexpr const char* kMessageHandler = "station";

// The most a page may send in one call. The largest real argument is a tester reply, collected
// for at most two seconds from a serial line: a few tens of kilobytes.
constexpr std::size_t kCallLimit = 1024 * 1024;

// Defined before any page script runs. The page's arguments object travels apart from the
// command name, so an argument may have any key; the backend answers with an envelope that is
// turned into a resolved value or a rejection with the plain error text. A refusal that says the
// session has just ended (rights::idle_ended, user_gone: each asks to log in again on the login
// page) also leads the window to the login page, which shows it.
constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.station;
  const signedOut = /[Ll]og in again on the login page to use /;
  const loginPage = "index.html";
  const invoke = (cmd, args) =>
    channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args }).then((reply) => {
      if (reply && reply.ok === true) return reply.value;
      const error = reply && typeof reply.error === "string" ? reply.error : "The station gave no answer";
      if (signedOut.test(error) && !window.location.pathname.endsWith("/" + loginPage))
        window.location.replace(loginPage + "#" + encodeURIComponent(error));
      throw error;
    });
  Object.defineProperty(window, "stationBridge", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

bool is_station_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with("station://");
}

// A pending answer for a page call: the reply handle and the script context to build its value.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

// The answer's value is written once, straight into the envelope: a long list is never copied.
std::string envelope_of(const Result<Json>& result) {
    if (result) return "{\"ok\":true,\"value\":" + json_text(*result) + "}";
    return "{\"ok\":false,\"error\":" + json_text(Json(result.error())) + "}";
}

void deliver(PendingReply* pending) {
    JSCValue* value = jsc_value_new_from_json(pending->context, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

// The window's drawn icon: 512 by 512 RGBA.
GdkPixbuf* draw_icon() {
    const int size = 512;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw_icon_figure(cr, size);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// workaround: cover-screen-without-window-manager (docs/workarounds.md).
// A kiosk may run X with no window manager, which would ignore the full-screen request: then the
// window covers its monitor by itself.
void cover_screen_without_window_manager(GtkWidget* widget, gpointer) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (!GDK_IS_X11_SCREEN(screen) ||
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")))
        return;
    GdkDisplay* display = gdk_screen_get_display(screen);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(GTK_WINDOW(widget), area.x, area.y);
    gtk_window_resize(GTK_WINDOW(widget), area.width, area.height);
}

}  // namespace

struct WindowShell::Parts {
    const Dispatcher& dispatcher;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    PageScheme scheme;

    explicit Parts(const Dispatcher& d) : dispatcher(d) {}

    static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
    void call(JSCValue* message, WebKitScriptMessageReply* reply);
};

void WindowShell::Parts::call(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
    auto answer_now = [pending](const Result<Json>& result) {
        pending->envelope = envelope_of(result);
        deliver(pending);
    };

    if (!is_station_uri(webkit_web_view_get_uri(view))) return answer_now(fail(errors::not_station_page()));

    gchar* text = jsc_value_to_json(message, 0);
    const std::size_t size = text ? std::strlen(text) : 0;
    Json call = size > kCallLimit ? Json() : Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (size > kCallLimit) {
        JSCValue* name = jsc_value_object_get_property(message, "cmd");
        char* named = jsc_value_is_string(name) ? jsc_value_to_string(name) : nullptr;
        const std::string command = named ? json_excerpt(Json(std::string(named))) : "";
        g_free(named);
        g_object_unref(name);
        return answer_now(fail(errors::call_too_large(command, kCallLimit)));
    }
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
        return answer_now(fail(errors::not_found(call.is_object() && call.contains("cmd") ? json_excerpt(call["cmd"]) : "")));

    std::string name = call["cmd"].get<std::string>();
    Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
    dispatcher.dispatch(name, std::move(args), [pending](Result<Json> result) {
        pending->envelope = envelope_of(result);
        // Synchronous commands answer here on the window's thread; asynchronous ones on a worker,
        // which hands the answer to the window's loop. Never g_main_context_invoke: it runs the
        // answer on the worker itself whenever the loop is not running at that moment (between
        // iterations, or after the window closed), and WebKit must only be used from its thread.
        if (g_main_context_is_owner(g_main_context_default())) return deliver(pending);
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
            deliver(static_cast<PendingReply*>(data));
            return G_SOURCE_REMOVE;
        }, pending, nullptr);
    });
}

gboolean WindowShell::Parts::on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    static_cast<Parts*>(self)->call(message, reply);
    return TRUE;
}

// The operator stays on the station's pages: no context menu (its Back would return to a page
// left at logout), no history key or mouse button, no download.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

bool is_history_key(const GdkEventKey* key) {
    const bool alt = (key->state & GDK_MOD1_MASK) != 0;
    switch (key->keyval) {
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
            return true;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_Home:
            return alt;
        default:
            return false;
    }
}

gboolean refuse_history_key(GtkWidget*, GdkEventKey* key, gpointer) { return is_history_key(key); }

// Buttons 8 and 9 are a mouse's Back and Forward.
gboolean refuse_history_button(GtkWidget*, GdkEventButton* button, gpointer) {
    return button->button == 8 || button->button == 9;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The dispatcher hears of each page the window shows, once its load is committed.
void WindowShell::Parts::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event != WEBKIT_LOAD_COMMITTED || !is_station_uri(uri)) return;
    std::string_view page(uri);
    page.remove_prefix(std::min(page.size(), std::string_view(kPageOrigin).size()));
    page = page.substr(0, page.find_first_of("?#"));
    static_cast<Parts*>(self)->dispatcher.page_opened(page);
}

// The web view never leaves the station's own pages.
gboolean WindowShell::Parts::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_station_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

WindowShell::WindowShell(const Dispatcher& dispatcher, WindowOptions options)
    : parts_(std::make_unique<Parts>(dispatcher)) {
    WebKitWebContext* context = webkit_web_context_new();
    // The web process that runs the pages' scripts runs in WebKit's sandbox (bubblewrap): no view of
    // the account's files, the settings file among them, and no network of its own.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    parts_->scheme.install(context);
    g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"station://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::station", G_CALLBACK(Parts::on_call), parts_.get());

    parts_->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(parts_->view, "decide-policy", G_CALLBACK(Parts::on_decide_policy), nullptr);
    g_signal_connect(parts_->view, "load-changed", G_CALLBACK(Parts::on_load_changed), parts_.get());
    g_signal_connect(parts_->view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    g_signal_connect(parts_->view, "button-press-event", G_CALLBACK(refuse_history_button), nullptr);
    g_signal_connect(parts_->view, "button-release-event", G_CALLBACK(refuse_history_button), nullptr);
    // The view takes no drops: a link dropped on it, from the page itself or from elsewhere,
    // would open its page, and a link to one of the station's own pages passes the rule above.
    gtk_drag_dest_unset(GTK_WIDGET(parts_->view));

    parts_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(parts_->window);
    gtk_widget_set_name(parts_->window, "main");  // the one window's label
    gtk_window_set_title(window, "brisol_tavriner");
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    GdkPixbuf* icon = draw_icon();
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts_->view));
    // The window sees a key before the web view does.
    g_signal_connect(parts_->window, "key-press-event", G_CALLBACK(refuse_history_key), nullptr);
    g_signal_connect(parts_->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<Parts*>(self)->window = nullptr;
                     }), parts_.get());
    if (options.fullscreen) {
        gtk_window_set_decorated(window, FALSE);
        g_signal_connect(parts_->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                             return TRUE;  // refused
                         }), nullptr);
        gtk_window_fullscreen(window);
        g_signal_connect(parts_->window, "realize", G_CALLBACK(cover_screen_without_window_manager), nullptr);
    }
    gtk_widget_show_all(parts_->window);
    gtk_widget_grab_focus(GTK_WIDGET(parts_->view));
}

WindowShell::~WindowShell() {
    if (parts_->window) gtk_widget_destroy(parts_->window);
}

void WindowShell::open(const std::string& page) {
    webkit_web_view_load_uri(parts_->view, (std::string(kPageOrigin) + page).c_str());
}

GtkWidget* WindowShell::window() const { return parts_->window; }
WebKitWebView* WindowShell::view() const { return parts_->view; }

}  // namespace bridge
