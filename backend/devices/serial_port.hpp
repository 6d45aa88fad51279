#pragma once
// One opened serial port, over the operating system's terminal devices (termios).
//
//   auto port = serial::Port::open(name, serial::tester_exchange);
//   if (!port) return fail("Failed to open port '" + name + "': " + port.error());
//   if (auto written = port->write_all(line); !written) return fail("Failed to write to port: " + written.error());
//
// Every error text is the operating system's description of the failure (strerror), alone; callers
// put their own prefix in front. A write returns once its bytes have left, so nothing is pending
// when the port is closed as the object goes away, on every path.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace serial {

// The line parameters of one opening. Every opening uses 8 data bits, no parity, 1 stop bit and no
// flow control, and asserts DTR; the profiles differ in speed and in how long a write may wait.
struct Profile {
    unsigned baud;
    std::chrono::milliseconds timeout;
};

using namespace std::chrono_literals;
inline constexpr Profile tester_check{9600, 2000ms};    // connect_tavrin: a trial opening only
inline constexpr Profile printer_check{9600, 0ms};      // connect_printer: a trial opening only
inline constexpr Profile tester_exchange{115200, 200ms};
inline constexpr Profile tester_send{115200, 3000ms};
inline constexpr Profile label_printing{9600, 2000ms};

// What one read brought: the bytes (possibly none), and whether the wait ran out with nothing to read.
struct Chunk {
    std::string bytes;
    bool timed_out = false;
};

// The number of bytes written to `fd` that have not left the port yet (TIOCOUTQ).
Result<int> queued_output(int fd);

// Waits until `queued(fd)` is 0, polling it, at most until `deadline`; then fails with the
// description of ETIMEDOUT. A USB adapter whose host side stalls (unplugged in the middle of a
// write) never drains: an unbounded tcdrain would hold the caller, and the window, for good.
Result<void> wait_until_sent(int fd, std::chrono::steady_clock::time_point deadline,
                             Result<int> (*queued)(int fd) = queued_output);

class Port {
public:
    // Opens the device `name` exactly as given, in raw mode with the profile's line parameters.
    static Result<Port> open(const std::string& name, const Profile& profile);

    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port();

    // Discard what waits to be sent / what was received and not yet read.
    Result<void> clear_output();
    Result<void> clear_input();

    // Writes every byte and waits until they have left the port, at most the profile's timeout in
    // all. A write that cannot finish in that time fails, and what it left unsent is discarded.
    Result<void> write_all(std::string_view bytes);

    // Reads what is available, at most `max` bytes, waiting at most `timeout` for the first byte.
    // A wait that runs out is no failure: it gives a chunk with `timed_out` set. The other side
    // hanging up is a failure.
    Result<Chunk> read_some(std::size_t max, std::chrono::milliseconds timeout);

private:
    Port(int fd, const Profile& profile, bool pseudo_terminal)
        : fd_(fd), profile_(profile), pseudo_terminal_(pseudo_terminal) {}
    void close();
    std::unexpected<std::string> discard_unsent(std::unexpected<std::string> failure);

    int fd_ = -1;
    Profile profile_;
    bool pseudo_terminal_ = false;
};

}  // namespace serial
