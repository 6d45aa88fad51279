#include "devices/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<std::string> os_error(int error) { return fail(std::strerror(error)); }

Result<speed_t> speed_code(unsigned baud) {
    switch (baud) {
    case 9600: return B9600;
    case 115200: return B115200;
    default: return os_error(EINVAL);
    }
}

// Raw bytes, 8N1, no flow control of either kind, reads that never block inside read() (the waiting
// is done by poll), and the modem lines ignored so that a missing carrier cannot hold anything up.
Result<void> set_line(int fd, const Profile& profile) {
    auto speed = speed_code(profile.baud);
    if (!speed) return fail(speed.error());
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return os_error(errno);
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, *speed) != 0 || cfsetospeed(&tio, *speed) != 0) return os_error(errno);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return os_error(errno);
    return {};
}

// A pseudo-terminal has no modem lines and answers ENOTTY: that one refusal is no failure.
Result<void> assert_dtr(int fd) {
    int bits = TIOCM_DTR;
    if (ioctl(fd, TIOCMBIS, &bits) != 0 && errno != ENOTTY) return os_error(errno);
    return {};
}

// Unix98 pseudo-terminal slaves have the character majors 136 to 143.
bool is_pseudo_terminal(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const auto device_major = major(status.st_rdev);
    return device_major >= 136 && device_major <= 143;
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes. Returns the ready events, 0 on
// timeout, or the error.
Result<short> wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return entry.revents;
        if (ready == 0) return short{0};
        if (errno != EINTR) return os_error(errno);
    }
}

}  // namespace

Result<int> queued_output(int fd) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return os_error(errno);
    return queued;
}

Result<void> wait_until_sent(int fd, Clock::time_point deadline, Result<int> (*queued)(int fd)) {
    constexpr auto poll_interval = std::chrono::milliseconds(2);
    for (;;) {
        auto left = queued(fd);
        if (!left) return fail(left.error());
        if (*left == 0) return {};
        if (Clock::now() >= deadline) return os_error(ETIMEDOUT);
        std::this_thread::sleep_for(std::min<Clock::duration>(poll_interval, deadline - Clock::now()));
    }
}

Result<Port> Port::open(const std::string& name, const Profile& profile) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    Port port(fd, profile, is_pseudo_terminal(fd));
    if (auto set = set_line(fd, profile); !set) return fail(set.error());
    if (auto dtr = assert_dtr(fd); !dtr) return fail(dtr.error());
    return port;
}

Port::Port(Port&& other) noexcept : fd_(other.fd_), profile_(other.profile_), pseudo_terminal_(other.pseudo_terminal_) {
    other.fd_ = -1;
}

Port& Port::operator=(Port&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        profile_ = other.profile_;
        pseudo_terminal_ = other.pseudo_terminal_;
        other.fd_ = -1;
    }
    return *this;
}

Port::~Port() { close(); }

// Every write waited for its bytes to leave (or discarded them when they could not), so closing
// waits for nothing: the next opening's clearing of the output cannot discard bytes the device has
// not taken yet, and a stalled adapter cannot hold the close.
void Port::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

// A pseudo-terminal keeps no output of its own: a write hands the bytes to the other side at once,
// and flushing "output" discards them from the other side's input before it has read them (the lines
// an earlier opening sent just before closing would be lost). Its output buffer is therefore always
// empty, and there is nothing to discard.
Result<void> Port::clear_output() {
    if (pseudo_terminal_) return {};
    if (tcflush(fd_, TCOFLUSH) != 0) return os_error(errno);
    return {};
}

Result<void> Port::clear_input() {
    if (tcflush(fd_, TCIFLUSH) != 0) return os_error(errno);
    return {};
}

Result<void> Port::write_all(std::string_view bytes) {
    const auto deadline = Clock::now() + profile_.timeout;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return os_error(errno);
        auto ready = wait_for(fd_, POLLOUT, deadline);
        if (!ready) return fail(ready.error());
        if (*ready == 0) return discard_unsent(os_error(ETIMEDOUT));
    }
    if (auto sent = wait_until_sent(fd_, deadline); !sent) return discard_unsent(fail(sent.error()));
    return {};
}

std::unexpected<std::string> Port::discard_unsent(std::unexpected<std::string> failure) {
    clear_output();
    return failure;
}

Result<Chunk> Port::read_some(std::size_t max, std::chrono::milliseconds timeout) {
    auto ready = wait_for(fd_, POLLIN, Clock::now() + timeout);
    if (!ready) return fail(ready.error());
    if (*ready == 0) return Chunk{{}, true};
    if (*ready & POLLNVAL) return os_error(EBADF);

    std::string bytes(max, '\0');
    for (;;) {
        ssize_t got = ::read(fd_, bytes.data(), max);
        if (got > 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return Chunk{std::move(bytes), false};
        }
        // A terminal in raw mode reads end-of-file only once the other side has hung up.
        if (got == 0) return max == 0 ? Result<Chunk>(Chunk{}) : os_error(EIO);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Chunk{};
        return os_error(errno);
    }
}

}  // namespace serial
