// The service manager's notifications: what the environment names, and a datagram that reaches a
// real socket, a path or an abstract name.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/service_manager.hpp"
#include "common/unique_fd.hpp"

using service_manager::Link;

namespace {

// The environment of one case, put back afterwards.
class Environment {
public:
    // A nullptr value unsets the variable, so nothing left over from the previous case can leak
    // into this one.
    Environment(const char* socket, const char* usec, const char* pid) {
        set("NOTIFY_SOCKET", socket);
        set("WATCHDOG_USEC", usec);
        set("WATCHDOG_PID", pid);
    }
    // Clears all three variables, so later tests start with none of them set.
    ~Environment() {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    }

private:
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
};

// A datagram socket the test listens on, as the service manager does.
UniqueFd listen_on(const std::string& name) {
    // SOCK_DGRAM is used because notify sends single datagrams.
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the name without a terminator into the zeroed address. A leading @ is then turned
    // into a NUL byte, which makes it an abstract name on Linux.
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length counts exactly the name's bytes. For an abstract name, every byte up to the
    // length is part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    return fd;
}

std::string received(const UniqueFd& fd) {
    char buffer[256];
    // MSG_DONTWAIT makes a missing datagram fail at once with "nothing: ..." instead of blocking
    // the test.
    const auto n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("nothing: ") + std::strerror(errno) : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

TEST(ServiceManager, TheEnvironmentNamesTheSocketAndTheWatchdog) {
    const std::string ours = std::to_string(::getpid()), parent = std::to_string(::getppid());
    // A link needs a socket that is an absolute path or starts with @. A watchdog needs a positive
    // numeric WATCHDOG_USEC, and a WATCHDOG_PID that is unset, ours or our parent's. With pid 1, a
    // non-numeric value or zero, the link has no watchdog.
    struct Case {
        const char* socket;
        const char* usec;
        const char* pid;
        bool linked;
        long long watchdog_us;  // 0: none
    } cases[] = {
        {nullptr, "30000000", nullptr, false, 0},            // not a service
        {"relative/path", nullptr, nullptr, false, 0},       // neither a path nor an abstract name
        {"/run/systemd/notify", nullptr, nullptr, true, 0},  // no watchdog
        {"@/org/systemd/notify", "30000000", nullptr, true, 30000000},
        {"/run/systemd/notify", "30000000", ours.c_str(), true, 30000000},
        {"/run/systemd/notify", "30000000", parent.c_str(), true, 30000000},  // the compositor's
        {"/run/systemd/notify", "30000000", "1", true, 0},   // another process's watchdog
        {"/run/systemd/notify", "thirty", nullptr, true, 0},
        {"/run/systemd/notify", "0", nullptr, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.socket ? c.socket : "(unset)") + " " + (c.usec ? c.usec : "-") + " " + (c.pid ? c.pid : "-"));
        Environment environment(c.socket, c.usec, c.pid);
        const auto link = Link::from_environment();
        ASSERT_EQ(link.has_value(), c.linked);
        if (!link) continue;
        // The socket is kept as the raw text, including a leading @.
        EXPECT_EQ(link->socket, c.socket);
        // The watchdog is an optional duration whose count is in microseconds; an absent watchdog
        // is compared as 0.
        EXPECT_EQ(link->watchdog ? link->watchdog->count() : 0, c.watchdog_us);
    }
}

TEST(ServiceManager, AStateReachesThePathAndTheAbstractSocket) {
    const std::string path = (std::filesystem::temp_directory_path() / ("notify-" + std::to_string(::getpid()))).string();
    const std::string abstract = "@station-notify-test-" + std::to_string(::getpid());
    // The same message must arrive both at a filesystem path and at an abstract name.
    for (const auto& name : {path, abstract}) {
        SCOPED_TRACE(name);
        UniqueFd manager = listen_on(name);
        ASSERT_TRUE(service_manager::notify(Link{name, std::nullopt}, "READY=1"));
        EXPECT_EQ(received(manager), "READY=1");
    }
    std::filesystem::remove(path);
    // Once the socket file is removed, notify fails. Its error is "notify ", the path, then the
    // system's error text.
    const auto gone = service_manager::notify(Link{path, std::nullopt}, "WATCHDOG=1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "notify " + path + ": No such file or directory");
}
