#pragma once
// The one window: a GTK window holding a web view that shows the carried pages from the
// station's own scheme (station://app/...) and delivers page calls to the dispatcher.
#include <memory>
#include <string>

#include "bridge/dispatcher.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace bridge {

inline constexpr const char* kPageOrigin = "station://app/";

struct WindowOptions {
    // The station's own window: full screen, without decorations, and deaf to close requests
    // (a window manager's close button or Alt+F4, a compositor's close, a scanner sending the
    // chord): the operator cannot end it. The tests' windows are plain ones.
    bool fullscreen = true;
};

class WindowShell {
public:
    WindowShell(const Dispatcher& dispatcher, WindowOptions options);
    ~WindowShell();
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    void open(const std::string& page);  // a page file name, e.g. "index.html"
    GtkWidget* window() const;
    WebKitWebView* view() const;

    struct Parts;  // GTK/WebKit objects and signal plumbing, in the .cpp

private:
    std::unique_ptr<Parts> parts_;
};

}  // namespace bridge
