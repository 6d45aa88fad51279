#pragma once
// Drives the real window shell (the product's own code: page scheme, bridge script, command
// table) under Xvfb. Tests act through JavaScript and read the DOM, the dialogs and the database.
//
//   PageHarness page;
//   page.open("index.html");
//   page.eval("$('#username').val('ann'); $('button').click();");
//   ASSERT_TRUE(page.wait_for("location.pathname.endsWith('dashboard.html')"));
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace std::chrono_literals;

struct _WebKitWebView;

// Runs the default main context (the window's loop) until `done` is true or the timeout passes.
void iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

class PageHarness {
public:
    PageHarness();
    ~PageHarness();

    // Loads a carried page ("index.html") and waits until its document is complete. A page other
    // than the login page opens with a login session for the operator recorded in user_logged (if
    // any; nobody without one): the window's commands run for that user's role, as after a login.
    void open(const std::string& page);
    // The same, leaving the session as it is (nobody signed in after the login page was shown).
    void open_without_session(const std::string& page);
    // Runs `js` as the body of an async function in the page and returns its JSON result
    // ("return $('#x').text();"). A script error fails the test and returns null.
    nlohmann::json eval(const std::string& js);
    // Evaluates `js_condition` repeatedly until it is true or the timeout passes.
    bool wait_for(const std::string& js_condition, std::chrono::milliseconds timeout = 5s);
    // Alert, confirm and prompt texts seen so far, in order.
    std::vector<std::string> dialogs() const;
    void clear_dialogs();
    // What confirm() returns from now on (default: true).
    void answer_confirms(bool yes);
    // The file name of the page shown ("run_page.html").
    std::string current_page() const;
    // What the page wrote to its console, and its uncaught errors and unhandled rejections
    // ("uncaught: ..." / "unhandled rejection: ..."), since the page was opened.
    std::vector<std::string> console();
    // Gives the web view `width` by `height` CSS pixels (the window's inside) and waits until the
    // page sees that size; false if it does not within a few seconds.
    bool resize(int width, int height);
    // Saves what the window shows as a PNG.
    void screenshot(const std::string& path);
    // Runs the window's event loop for a while, letting timers and commands run.
    void pump(std::chrono::milliseconds duration);
    // Input as the window system hands it to GTK, the way a keyboard, a scanner or a mouse sends
    // it: a key with modifiers (GDK key values and modifier masks), or a button pressed and
    // released at the middle of the web view.
    void press_key(unsigned keyval, unsigned modifiers = 0);
    void click_button(unsigned button);
    // A drag with the first button through the X server itself (XTest), so that the window
    // system's drag and drop runs as for a real mouse or finger: pressed at one point of the
    // screen, moved in steps, released at another. Points are in screen pixels.
    void drag(int from_x, int from_y, int to_x, int to_y);
    // The window's web view, for what a test watches on it directly.
    _WebKitWebView* view() const;
    // Where the web view's top left corner is on the screen.
    std::pair<int, int> view_origin() const;
    // Whether a pop-up window (a menu) of this program is showing.
    bool popup_shown() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
