/*
 * Reads the service manager's notify link from the environment and sends state datagrams over it.
 * from_environment accepts only socket names starting with / or @. It keeps the watchdog only when
 * WATCHDOG_USEC is a positive whole number and WATCHDOG_PID is unset, unparsable, this process or
 * its parent. notify opens a new datagram socket for each message and closes it on return.
 */
#include "common/service_manager.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.hpp"

namespace service_manager {

namespace {

// The whole text must be decimal digits: "", "12x" and "-5" all give nullopt, and so does an unset
// variable.
std::optional<std::uint64_t> number(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end || at == text) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Link> Link::from_environment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || (socket[0] != '/' && socket[0] != '@')) return std::nullopt;
    Link link{socket, std::nullopt};
    const auto usec = number(std::getenv("WATCHDOG_USEC"));
    const auto pid = number(std::getenv("WATCHDOG_PID"));
    // The kiosk service's main process is the compositor that starts the station: its watchdog
    // is the station's to beat. A watchdog of any other process is not.
    const auto meant_for_us = [&] { return !pid || *pid == static_cast<std::uint64_t>(::getpid()) || *pid == static_cast<std::uint64_t>(::getppid()); };
    if (usec && *usec > 0 && meant_for_us())
        link.watchdog = std::chrono::microseconds(*usec);
    return link;
}

Result<void> notify(const Link& link, std::string_view state) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must fit in sun_path with at least one byte to spare.
    if (link.socket.size() >= sizeof address.sun_path) return fail("NOTIFY_SOCKET is too long: " + link.socket);
    std::memcpy(address.sun_path, link.socket.data(), link.socket.size());
    // A leading @ becomes a NUL byte, which marks the name as abstract.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    // The length covers only the name's own bytes, so the zeros after an abstract name are not
    // part of it.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + link.socket.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(std::string("notify socket: ") + std::strerror(errno));
    // MSG_NOSIGNAL means a vanished receiver gives an error here rather than SIGPIPE.
    if (::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length) < 0)
        return fail("notify " + link.socket + ": " + std::strerror(errno));
    return {};
}

}  // namespace service_manager
