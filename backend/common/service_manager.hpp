#pragma once
// Telling the service manager how the station is, when it runs as a service (systemd's notify
// protocol: one datagram of "KEY=VALUE" lines to the socket named by $NOTIFY_SOCKET). Outside a
// service, where $NOTIFY_SOCKET is not set, nothing is sent.
//
// The kiosk service waits for READY=1 (the first page is drawn) and restarts the station when it
// does not come in time, so a compositor that cannot start cannot leave the screen dark for good;
// WATCHDOG=1 at half the service's watchdog interval proves that the window's event loop still
// turns.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace service_manager {

// The socket named by NOTIFY_SOCKET ("@name" for an abstract one), and the watchdog interval
// from WATCHDOG_USEC when it is meant for this process: WATCHDOG_PID unset, ours, or our parent's
// (the kiosk's compositor, the service's main process, starts the station).
struct Link {
    std::string socket;
    std::optional<std::chrono::microseconds> watchdog;

    static std::optional<Link> from_environment();
};

// Sends `state` (e.g. "READY=1") over the link.
Result<void> notify(const Link& link, std::string_view state);

}  // namespace service_manager
