#pragma once
// The station's start-up and run: its name, the display, the worker pool, the command table and
// the one full-screen window on `index`, then the main loop until the window closes. Nothing else
// is opened at start: the database, the serial lines and the I/O lines are opened by the first
// command that needs them.
#include <functional>

namespace bridge {

class WindowShell;

// Returns the process's exit status: 1 when there is no display. `before_open` sees the window
// before its first page is asked for (startup_bench puts its load probe there).
int run_station(const std::function<void(WindowShell&)>& before_open = {});

}  // namespace bridge
