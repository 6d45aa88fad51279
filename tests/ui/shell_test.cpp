// The window shell itself: the window, the carried pages, the bridge object and its answers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "bridge/page_script.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

class Shell : public PageSuite {};

TEST_F(Shell, ServesTheLoginPageAtTheOriginAndCarriedFilesWithTheirTypes) {
    page->open("");
    EXPECT_TRUE(page->wait_for("document.getElementById('login-form') !== null"));
    auto types = page->eval(R"JS(
        const kinds = {};
        for (const f of ['index.html', 'main.js', 'styles.css', 'jquerylib.js']) {
            const r = await fetch(f);
            kinds[f] = r.status + ' ' + r.headers.get('Content-Type');
        }
        const missing = await fetch('no_such_page.html');
        kinds.missing = missing.status;
        return kinds;)JS");
    EXPECT_EQ(types["index.html"], "200 text/html");
    EXPECT_EQ(types["main.js"], "200 text/javascript");
    EXPECT_EQ(types["styles.css"], "200 text/css");
    EXPECT_EQ(types["jquerylib.js"], "200 text/javascript");
    EXPECT_EQ(types["missing"], 404);
    EXPECT_EQ(page->eval("return jQuery.fn.jquery;"), "3.7.1");
}

TEST_F(Shell, InvokeResolvesWithJsonAndRejectsWithThePlainErrorText) {
    page->open("index.html");
    test_station().session.sign_in({"ada", "Admin"});  // every command is the Admin's
    auto outcome = page->eval(R"JS(
        const out = {};
        try { await stationBridge.invoke('Login', { pwd: 'x' }); } catch (e) { out.notFound = e; }
        try { await stationBridge.invoke('delete_part_entry', {}); } catch (e) { out.missing = e; }
        try { await stationBridge.invoke('add_part', { tavrinPartName: 'a', partNo: 'b', wo: 'c', fc: 'd',
                                                        cableId: 'e', dayTarget: '5', printType: 'f' }); }
        catch (e) { out.wrongType = e; }
        try { await stationBridge.invoke('gpio', { cd: 'G12R', ip: '127.0.0.1' }); } catch (e) { out.asyncMissing = e; }
        out.type = typeof out.notFound;
        return out;)JS");
    EXPECT_EQ(outcome["notFound"], "command Login not found");
    EXPECT_EQ(outcome["type"], "string");
    EXPECT_EQ(outcome["missing"],
              "invalid args `partNo` for command `delete_part_entry`: command delete_part_entry missing required key partNo");
    EXPECT_NE(outcome["wrongType"].get<std::string>().find("invalid args `dayTarget` for command `add_part`: "),
              std::string::npos);
    EXPECT_EQ(outcome["asyncMissing"], "invalid args `pin` for command `gpio`: command gpio missing required key pin");
}

// A page may send a value of any size and of any depth its own script engine can pass on; the
// answer names it briefly and the window lives on.
TEST_F(Shell, ADeepOrLongValueFromAPageIsAnsweredWithAShortText) {
    page->open("index.html");
    test_station().session.sign_in({"ada", "Admin"});  // every command is the Admin's
    auto outcome = page->eval(R"JS(
        const out = {};
        const nest = (depth) => { let v = 'x'; for (let i = 0; i < depth; i++) v = [v]; return v; };
        try { await stationBridge.invoke('get_part_details', { partName: nest(5000) }); } catch (e) { out.deep = String(e); }
        try { await stationBridge.invoke('fetch_report_range', { start: 'y'.repeat(500000), count: 1 }); }
        catch (e) { out.long = String(e); }
        out.alive = await stationBridge.invoke('get_part_details', { partName: 5 }).catch((e) => e);
        return out;)JS");
    EXPECT_TRUE(outcome["deep"].get<std::string>().starts_with("invalid args `partName` for command `get_part_details`: invalid type: found [[[["));
    EXPECT_TRUE(outcome["long"].get<std::string>().starts_with("invalid args `start` for command `fetch_report_range`: invalid type: found \"yyy"))
        << outcome["long"];
    for (const char* name : {"deep", "long"}) EXPECT_LT(outcome[name].get<std::string>().size(), 400u) << name;
    EXPECT_EQ(outcome["alive"], "invalid args `partName` for command `get_part_details`: invalid type: found 5, expected a JSON string");
}

TEST_F(Shell, TheBridgeObjectCannotBeReplacedByAPage) {
    page->open("index.html");
    EXPECT_EQ(page->eval("try { window.stationBridge = null; } catch (e) {} return typeof window.stationBridge.invoke;"),
              "function");
}

// Whatever a page's script (or a planted one) tries, the window shows only the station's pages and
// opens no other window.
TEST_F(Shell, NeverNavigatesAwayFromTheStationPages) {
    const std::pair<const char*, const char*> cases[] = {
        {"a link elsewhere", "location.href = 'http://127.0.0.1:9/elsewhere.html';"},
        {"a data: page", "location.href = 'data:text/html,<p>elsewhere</p>';"},
        {"a blob: page", "location.href = URL.createObjectURL(new Blob(['<p>elsewhere</p>'], {type: 'text/html'}));"},
        {"a new window", "window.__opened = window.open('http://127.0.0.1:9/'); window.open('index.html');"},
        {"a form elsewhere",
         "const f = document.createElement('form'); f.action = 'http://127.0.0.1:9/'; f.method = 'post';"
         "document.body.appendChild(f); f.submit();"},
        {"a form to a new window",
         "const f = document.createElement('form'); f.action = 'index.html'; f.target = '_blank';"
         "document.body.appendChild(f); f.submit();"},
        {"a frame of another page",
         "for (const src of ['http://127.0.0.1:9/', 'data:text/html,<p>x</p>']) {"
         "  const i = document.createElement('iframe'); i.src = src; document.body.appendChild(i); }"},
    };
    for (const auto& [name, js] : cases) {
        page->open("index.html");
        page->eval(js);
        page->pump(400ms);
        EXPECT_EQ(page->current_page(), "index.html") << name;
        EXPECT_EQ(page->eval("return document.getElementById('login-form') !== null;"), true) << name;
        EXPECT_FALSE(page->popup_shown()) << name;
        // A frame that could hold another page would load nothing: the page's policy allows none.
        EXPECT_EQ(page->eval("return [...document.querySelectorAll('iframe')].filter((f) => {"
                             "  try { return f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerHTML !== ''; }"
                             "  catch (e) { return true; } }).length;"),
                  0)
            << name;
        EXPECT_EQ(page->eval("return window.__opened ?? null;"), nullptr) << name;  // window.open gave no window
    }
}

// The pages' scripts run in a web process that WebKit starts inside its sandbox (bubblewrap).
TEST_F(Shell, ThePagesRunInWebKitsSandbox) {
    page->open("index.html");
    bool sandboxed = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat"), cmdline(entry.path() / "cmdline");
        std::string line, args((std::istreambuf_iterator<char>(cmdline)), {});
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream after(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        after >> state >> parent;
        if (parent == getpid() && args.starts_with("/usr/bin/bwrap") && args.find("WebKitWebProcess") != std::string::npos)
            sandboxed = true;
    }
    EXPECT_TRUE(sandboxed) << "no WebKitWebProcess started through bwrap by this process";
}

// Nothing a mouse, a keyboard or a scanner sends outside the pages' own controls opens a menu or
// moves the window to a page behind or ahead (after a logout, the page behind may be an Admin's).
// A long press on the touch screen asks for the same menu as the right button.
TEST_F(Shell, NoKeyButtonOrMenuMovesThroughTheHistory) {
    page->open("index.html");
    page->eval("location.href = 'user_table.html';");
    ASSERT_TRUE(arrives_at("user_table.html"));
    page->eval("location.href = 'part_table.html';");
    ASSERT_TRUE(arrives_at("part_table.html"));
    page->eval("history.back();");  // what the pages' own back buttons do still works
    ASSERT_TRUE(arrives_at("user_table.html"));

    const struct {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"right button", [] { page->click_button(3); }},
        {"mouse Back button", [] { page->click_button(8); }},
        {"mouse Forward button", [] { page->click_button(9); }},
        {"Alt+Left", [] { page->press_key(GDK_KEY_Left, GDK_MOD1_MASK); }},
        {"Alt+Right", [] { page->press_key(GDK_KEY_Right, GDK_MOD1_MASK); }},
        {"Alt+Home", [] { page->press_key(GDK_KEY_Home, GDK_MOD1_MASK); }},
        {"Back key", [] { page->press_key(GDK_KEY_Back); }},
        {"Forward key", [] { page->press_key(GDK_KEY_Forward); }},
        {"Backspace outside a field", [] {
             page->eval("document.activeElement && document.activeElement.blur();");
             page->press_key(GDK_KEY_BackSpace);
         }},
    };
    for (const auto& c : cases) {
        c.act();
        page->pump(300ms);

        EXPECT_FALSE(page->popup_shown()) << c.name;
        EXPECT_EQ(page->current_page(), "user_table.html") << c.name;
        if (page->popup_shown()) page->press_key(GDK_KEY_Escape);
        if (page->current_page() != "user_table.html") {
            page->open("user_table.html");
        }
    }
}

// A page (or anything that gets script into one) cannot open frames, windows, forms or files from
// elsewhere: the pages carry a policy that allows the station's own files only, and the window
// refuses new windows, other addresses and downloads.
TEST_F(Shell, APageLoadsNothingButTheStationsOwnFiles) {
    page->open("user_table.html");
    auto outcome = page->eval(R"JS(
        const refused = [];
        document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));
        const frame = (src) => { const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); };
        frame('index.html');
        frame('data:text/html,<p>elsewhere</p>');
        frame(URL.createObjectURL(new Blob(['<p>elsewhere</p>'], { type: 'text/html' })));
        const opened = window.open('index.html');
        const form = document.createElement('form');
        form.action = 'index.html';
        form.target = '_blank';
        document.body.appendChild(form);
        form.submit();
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob(['x'], { type: 'application/octet-stream' }));
        link.download = 'x.bin';
        document.body.appendChild(link);
        link.click();
        await new Promise((done) => setTimeout(done, 500));
        return { refused: refused.filter((d) => d.startsWith('frame-src') || d.startsWith('child-src')).length,
                 opened: opened === null, policy: (await fetch('index.html')).headers.get('Content-Security-Policy') };)JS");
    EXPECT_EQ(outcome["refused"], 3) << outcome;
    EXPECT_EQ(outcome["opened"], true);
    EXPECT_NE(outcome["policy"].get<std::string>().find("default-src 'self'"), std::string::npos) << outcome;
    page->pump(300ms);
    EXPECT_EQ(page->current_page(), "user_table.html");
    EXPECT_FALSE(page->popup_shown());
}

// One call may carry at most a megabyte: more is refused with a text that names the command.
TEST_F(Shell, ACallLargerThanTheLimitIsRefusedWithItsText) {
    page->open("index.html");
    test_station().session.sign_in({"ada", "Admin"});  // every command is the Admin's
    auto outcome = page->eval(R"JS(
        return await stationBridge.invoke('get_part_details', { partName: 'y'.repeat(2 * 1024 * 1024) })
            .catch((e) => e);)JS");
    EXPECT_EQ(outcome, "The call of \"get_part_details\" is larger than the 1024 KiB a page may send");
}

namespace {

// An asynchronous command that holds its worker until the test lets it go.
std::atomic<bool> hold_started = false, hold_released = false;
Result<std::string> hold(const std::string& text) {
    hold_started = true;
    while (!hold_released) std::this_thread::sleep_for(1ms);
    return text;
}

}  // namespace

// An answer finished on a worker while the window's thread is away from its loop (busy, or the
// loop has ended at close) waits for that thread: WebKit is never touched from a worker.
TEST(ShellAnswers, AnAsynchronousAnswerReachesThePageOnlyThroughTheWindowsThread) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    bridge::StationContext station(bridge::StationPlaces::with_settings("/nonexistent/station.conf", "/nonexistent"));
    TaskPool workers{1};
    struct Release {
        ~Release() { hold_released = true; }  // a failed step never leaves the worker held
    } release_on_exit;
    bridge::Dispatcher dispatcher({bridge::async("hold", rights::Allow::signed_in, {"text"}, hold)}, station, workers);
    bridge::WindowShell shell(dispatcher, {.fullscreen = false});
    shell.open("index.html");
    iterate_until([&] { return !webkit_web_view_is_loading(shell.view()); });
    auto run = [&](const std::string& body) {
        return page_script::run(shell.view(), body, [](const std::function<bool()>& done) { iterate_until(done); });
    };

    ASSERT_TRUE(run("window.answer = 'none'; stationBridge.invoke('hold', { text: 'held' }).then((v) => { window.answer = v; });"));
    iterate_until([] { return hold_started.load(); });
    ASSERT_TRUE(hold_started);
    hold_released = true;
    std::this_thread::sleep_for(500ms);  // the window's thread does not run its loop meanwhile

    auto answer = [&] { return run("return window.answer;").value_or("no answer from the page"); };
    EXPECT_EQ(answer(), "\"none\"");
    iterate_until([&] { return answer() == "\"held\""; }, 5s);
    EXPECT_EQ(answer(), "\"held\"");
}

namespace {
// A window of another program, as far as the view can tell: a square that offers one address when
// dragged (a file, or a link to one of the station's own pages).
struct DragSource {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string uri;
    int drags = 0, ends = 0;

    DragSource(std::string offered, int x, int y) : uri(std::move(offered)) {
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
        gtk_window_move(GTK_WINDOW(window), x, y);
        GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             ++static_cast<DragSource*>(self)->drags;
                         }), this);
        g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             ++static_cast<DragSource*>(self)->ends;
                         }), this);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(offer), this);
        gtk_widget_show_all(window);
    }
    static void offer(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        const char* uris[] = {static_cast<DragSource*>(self)->uri.c_str(), nullptr};
        gtk_selection_data_set_uris(data, const_cast<char**>(uris));
    }
    ~DragSource() { gtk_widget_destroy(window); }
};
}  // namespace

// A link or a file dragged onto the view, from the page itself or from another window, opens
// nothing: the view takes no drops (a link to one of the station's own pages would pass its
// navigation rule, and a page behind the login may be an Admin's).
TEST_F(Shell, ADragOfALinkOrAFileOntoTheViewOpensNothing) {
    ASSERT_TRUE(page->resize(800, 480));
    page->open("index.html");
    int drags_from_view = 0;
    g_signal_connect(GTK_WIDGET(page->view()), "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }), &drags_from_view);
    const auto [x, y] = page->view_origin();
    const int drop_x = x + 400, drop_y = y + 240;

    // The page's own link: pressed where it is drawn, dropped on the middle of the page.
    page->eval("document.body.insertAdjacentHTML('beforeend', '<a id=\"dragged\" href=\"part_table.html\" "
               "style=\"position:fixed;left:10px;top:10px;font-size:40px;z-index:9999\">parts</a>');");
    page->drag(x + 30, y + 30, drop_x, drop_y);
    EXPECT_EQ(drags_from_view, 1) << "the link was not dragged at all";
    EXPECT_EQ(page->current_page(), "index.html") << "the page's own link";

    // Another window's file and link, dropped on the middle of the page.
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    for (const std::string& uri : std::vector<std::string>{"file:///etc/hostname", std::string(bridge::kPageOrigin) + "part_table.html"}) {
        page->open("index.html");
        DragSource source(uri, screen.width - 120, screen.height - 120);
        page->pump(300ms);
        page->drag(screen.width - 70, screen.height - 70, drop_x, drop_y);
        EXPECT_EQ(source.drags, 1) << uri << " was not dragged at all";
        EXPECT_EQ(source.ends, 1) << uri << "'s drag did not end";
        EXPECT_EQ(page->current_page(), "index.html") << uri;
    }
}
