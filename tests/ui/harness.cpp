/*
 * Drives a real WebKit view in a GTK window for page tests. It opens pages under the station's
 * login session, runs scripts and polls conditions, records console lines and script dialogs,
 * takes screenshots, and feeds key, button and drag input. State owns the dispatcher and the shell
 * window; the signal handlers attached in the constructor update its dialog list and load count.
 * Every wait turns the GLib main loop through iterate_until, so page events and command answers
 * are handled on this thread while a test waits. The constructor needs a display, and the
 * destructor drops the shell before State goes.
 */
#include "ui/harness.hpp"

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_script.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "support/test_db.hpp"
#include "users/users.hpp"

// Runs at most one pending main-loop event per pass without blocking, and sleeps 1 ms when none
// was ready so an idle wait does not spin; it checks `done` before each pass, and on timeout it
// just returns, leaving the caller to check again.
void iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

// The fields are built in declaration order, so `workers` exists before the dispatcher that is
// built from it; keep that order.
struct PageHarness::State {
    TaskPool workers{4};
    bridge::Dispatcher dispatcher{bridge::command_table(), test_station(), workers};
    std::unique_ptr<bridge::WindowShell> shell;
    std::vector<std::string> dialogs;
    bool confirm_answer = true;
    // Counts WEBKIT_LOAD_STARTED events; eval compares the count before and after a script to tell
    // a navigation from a failure.
    unsigned loads_started = 0;  // a script that navigates may never be answered

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_STARTED) ++static_cast<State*>(self)->loads_started;
    }

    // Every dialog's message is kept; confirms get `confirm_answer`, prompts an empty text, alerts
    // nothing, and returning TRUE marks the dialog handled so no real dialog is shown.
    static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->dialogs.emplace_back(webkit_script_dialog_get_message(dialog));
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, state->confirm_answer);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                webkit_script_dialog_prompt_set_text(dialog, "");
                break;
            default:
                break;
        }
        return TRUE;
    }
};

namespace {

// Keeps the page's console lines, uncaught errors and unhandled rejections where a test can read them.
constexpr const char* kConsoleRecorder = R"JS(
(() => {
  const lines = [];
  Object.defineProperty(window, "__stationTestConsole", { value: lines });
  const show = (value) => {
    if (typeof value === "string") return value;
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  };
  for (const level of ["error", "warn", "log", "info"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => { lines.push(level + ": " + args.map(show).join(" ")); original(...args); };
  }
  window.addEventListener("error", (e) => lines.push("uncaught: " + e.message + " at " + e.filename + ":" + e.lineno));
  window.addEventListener("unhandledrejection", (e) => lines.push("unhandled rejection: " + show(e.reason)));
})();
)JS";

}  // namespace

PageHarness::PageHarness() {
    // The static runs gtk_init_check once per process; later harnesses reuse its result.
    static bool initialised = gtk_init_check(nullptr, nullptr);
    if (!initialised) throw std::runtime_error("no display: run the page tests under Xvfb");
    state_ = std::make_unique<State>();
    // The window's commands run for its login session, as on a station; each harness starts with
    // nobody signed in and no wrong passwords counted.
    test_station().session.bind_to_window();
    test_station().session.end();
    test_station().session.guard().right();
    state_->shell = std::make_unique<bridge::WindowShell>(state_->dispatcher, bridge::WindowOptions{.fullscreen = false});
    // Both handlers get state_.get() as their data; the shell lives inside state_ and is reset
    // first in the destructor, so the pointer outlives the view's signals.
    g_signal_connect(state_->shell->view(), "script-dialog", G_CALLBACK(State::on_dialog), state_.get());
    g_signal_connect(state_->shell->view(), "load-changed", G_CALLBACK(State::on_load_changed), state_.get());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(state_->shell->view());
    // Injected at document start in the top frame, the recorder wraps the console before any page
    // script runs, and it is added for every later load; the content manager keeps its own
    // reference, so ours is dropped.
    WebKitUserScript* recorder = webkit_user_script_new(kConsoleRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, recorder);
    webkit_user_script_unref(recorder);
}

PageHarness::~PageHarness() {
    // On failure, a screenshot named after the current test goes to /tmp and the page's recorded
    // console lines are printed.
    if (::testing::Test::HasFailure()) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string shot = "/tmp/station-ui-" + std::string(test ? test->name() : "suite") + ".png";
        screenshot(shot);
        std::cerr << "Page " << current_page() << " console:\n";
        for (const std::string& line : console()) std::cerr << "  " << line << "\n";
        std::cerr << "Screenshot: " << shot << "\n";
    }
    state_->shell.reset();
    // Lets events queued by the closed window be handled while State still exists.
    pump(50ms);
}

void PageHarness::open(const std::string& page) {
    // A page other than the login page is opened by the recorded operator, as if they had just
    // logged in (the tests record the role they need in user_logged).
    if (page != "index.html") {
        // Columns 0 and 1 of the recorded row are passed to sign_in; with no recorded user, the
        // session is ended, so the page opens signed out.
        if (auto recorded = users::get_logged_user(test_station().database))
            test_station().session.sign_in({(*recorded)[0], (*recorded)[1]});
        else
            test_station().session.end();
    }
    open_without_session(page);
}

void PageHarness::open_without_session(const std::string& page) {
    state_->shell->open(page);
    WebKitWebView* view = state_->shell->view();
    // Waits first for WebKit to stop loading, then for the document to be complete; a page that
    // never loads fails the test, but open still returns.
    iterate_until([view] { return !webkit_web_view_is_loading(view); }, 10s);
    if (!wait_for("document.readyState === 'complete'", 10s)) ADD_FAILURE() << "the page " << page << " did not load";
}

nlohmann::json PageHarness::eval(const std::string& js) {
    // A script that leads to another page (a click on a link) may lose its answer with the old
    // page: once a new load has started, its answer is waited for only briefly.
    const unsigned loads_before = state_->loads_started;
    // time_point::max() means no navigation seen yet; once the load count changes it is stamped,
    // and the wait ends 2 s later even without an answer, e.g. a load at 0.1 s gives up at about
    // 2.1 s instead of 30 s.
    auto navigated_at = std::chrono::steady_clock::time_point::max();
    auto answer = page_script::run(state_->shell->view(), js, [&](const std::function<bool()>& done) {
        iterate_until([&] {
            if (done()) return true;
            if (state_->loads_started != loads_before && navigated_at == std::chrono::steady_clock::time_point::max())
                navigated_at = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - navigated_at > 2s;
        }, 30s);
    });
    if (!answer) {
        // A missing answer after a load began is taken as the page being replaced, not as a fault.
        if (state_->loads_started != loads_before) return nullptr;  // the page went away under it
        ADD_FAILURE() << "script failed: " << answer.error() << "\n  in: " << js;
        return nullptr;
    }
    // With exceptions off, an answer that is not JSON yields a discarded value instead of
    // throwing.
    return nlohmann::json::parse(*answer, nullptr, false);
}

bool PageHarness::wait_for(const std::string& js_condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The !! makes any truthy result true; a failed or null eval is not a boolean, so polling
        // goes on until the deadline, and the condition is checked at least once even with a zero
        // timeout.
        nlohmann::json value = eval("return !!(" + js_condition + ");");
        if (value.is_boolean() && value.get<bool>()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(20ms);
    }
}

std::vector<std::string> PageHarness::dialogs() const { return state_->dialogs; }
void PageHarness::clear_dialogs() { state_->dialogs.clear(); }
void PageHarness::answer_confirms(bool yes) { state_->confirm_answer = yes; }

std::string PageHarness::current_page() const {
    const char* uri = webkit_web_view_get_uri(state_->shell->view());
    std::string text = uri ? uri : "";
    text = text.substr(0, text.find_first_of("?#"));  // the page, as the window names it (a fragment carries a message)
    auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::vector<std::string> PageHarness::console() {
    // If the recorder array is absent this yields an empty list; entries that are not strings are
    // kept as their JSON text.
    nlohmann::json lines = eval("return window.__stationTestConsole || [];");
    std::vector<std::string> out;
    if (lines.is_array())
        for (const auto& line : lines) out.push_back(line.is_string() ? line.get<std::string>() : line.dump());
    return out;
}

bool PageHarness::resize(int width, int height) {
    // Without a window manager (Xvfb) the window gets exactly the size asked for, also beyond
    // the screen's edge.
    gtk_window_resize(GTK_WINDOW(state_->shell->window()), width, height);
    // Success is judged by the page itself reporting exactly the asked size within 5 s.
    return wait_for("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height), 5s);
}

void PageHarness::screenshot(const std::string& path) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
        ~Shot() {
            if (surface) cairo_surface_destroy(surface);
        }
    };
    // The callback holds a heap-allocated shared_ptr, so if it arrives after the 10 s wait it
    // still writes into a live Shot; the surface is destroyed with the last owner, and with no
    // surface no file is written.
    auto shot = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        state_->shell->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> owner(static_cast<std::shared_ptr<Shot>*>(data));
            (*owner)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            (*owner)->done = true;
        },
        new std::shared_ptr<Shot>(shot));
    iterate_until([&] { return shot->done; }, 10s);
    if (shot->surface) cairo_surface_write_to_png(shot->surface, path.c_str());
}

void PageHarness::pump(std::chrono::milliseconds duration) {
    // The condition is never true, so this runs the loop for the whole duration.
    iterate_until([] { return false; }, duration);
}

namespace {
// An input event as the window system hands it to GTK, for the web view's window: the same path
// as the event of a real keyboard or mouse from there on.
GdkEvent* input_event(GdkEventType type, GtkWidget* view) {
    GdkEvent* event = gdk_event_new(type);
    // The window gets its own reference because freeing the event in deliver releases it.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->any.send_event = FALSE;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    gdk_event_set_device(event, type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE ? gdk_seat_get_keyboard(seat)
                                                                                 : gdk_seat_get_pointer(seat));
    return event;
}

void deliver(GdkEvent* event) {
    // Handled synchronously, so the event can be freed right after.
    gtk_main_do_event(event);
    gdk_event_free(event);
}
}  // namespace

void PageHarness::press_key(unsigned keyval, unsigned modifiers) {
    GtkWidget* view = GTK_WIDGET(state_->shell->view());
    // Focus first so the key events, sent to the top-level window, reach the view.
    gtk_widget_grab_focus(view);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(view)), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = input_event(type, gtk_widget_get_toplevel(view));
        event->key.keyval = keyval;
        event->key.state = modifiers;
        event->key.time = GDK_CURRENT_TIME;
        // The first keymap entry supplies the hardware keycode; a keyval with no entry gets 0.
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        deliver(event);
    }
    g_free(keys);
    pump(100ms);
}

void PageHarness::click_button(unsigned button) {
    GtkWidget* view = GTK_WIDGET(state_->shell->view());
    // Clicks the centre of the view in widget coordinates, e.g. (400, 240) in an 800x480 view.
    const double x = gtk_widget_get_allocated_width(view) / 2.0, y = gtk_widget_get_allocated_height(view) / 2.0;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = input_event(type, view);
        event->button.button = button;
        event->button.x = x;
        event->button.y = y;
        event->button.time = GDK_CURRENT_TIME;
        deliver(event);
    }
    pump(100ms);
}

void PageHarness::drag(int from_x, int from_y, int to_x, int to_y) {
    // XTest events go through the X server, so these are screen coordinates; view_origin gives the
    // view's offset.
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(state_->shell->view())));
    auto move = [&](int at_x, int at_y) {
        XTestFakeMotionEvent(x, -1, at_x, at_y, CurrentTime);
        XFlush(x);
        pump(30ms);
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(x, 1, down, CurrentTime);
        XFlush(x);
        pump(100ms);
    };
    move(from_x, from_y);
    button(true);
    const int steps = 12;
    for (int step = 1; step <= steps; ++step)
        move(from_x + (to_x - from_x) * step / steps, from_y + (to_y - from_y) * step / steps);
    // A drop target answers each move after it has asked its page: let it answer at the last one.
    move(to_x + 1, to_y + 1);
    // The 1 px step away and back gives the drop target a final move to answer before release.
    move(to_x, to_y);
    pump(300ms);
    button(false);
    pump(300ms);
}

_WebKitWebView* PageHarness::view() const { return state_->shell->view(); }

// Adds the top-level window's screen origin to the view's offset inside it, giving the view's
// top-left corner in the screen coordinates that drag uses.
std::pair<int, int> PageHarness::view_origin() const {
    GtkWidget* view = GTK_WIDGET(state_->shell->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int x = 0, y = 0, inside_x = 0, inside_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    gtk_widget_translate_coordinates(view, top, 0, 0, &inside_x, &inside_y);
    return {x + inside_x, y + inside_y};
}

bool PageHarness::popup_shown() const {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // Any visible popup-type top-level window counts; the list is freed, but its windows are
        // not released.
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_visible(GTK_WIDGET(window)))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}
