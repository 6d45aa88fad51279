#include "line.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace cell_sim {

Line::Event Line::wait(int stop_fd, int timeout_ms) {
    const bool accepting = listening_ && !peer_;
    const int fd = peer_ ? peer_.get() : fd_;
    // After a peer's end of file only its hang-up is awaited: a peer that shut down just its
    // sending side still takes the replies.
    const short events = peer_ && peer_sent_all_ ? 0 : POLLIN;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0) return errno == EINTR ? Event::idle : Event::stop;
    if (fds[1].revents) return Event::stop;
    if (!fds[0].revents) return Event::idle;

    if (accepting) {
        peer_ = UniqueFd(::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        peer_sent_all_ = false;
        // A connection that went before it was taken is simply not there; out of descriptors,
        // the next try comes a little later.
        if (!peer_ && errno != ECONNABORTED) ::usleep(50'000);
        return Event::idle;
    }
    if (peer_sent_all_) return end_peer();

    const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
    if (n > 0) {
        received_ = static_cast<std::size_t>(n);
        return Event::bytes;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Event::idle;
    if (peer_) {
        if (n < 0) return end_peer();  // a broken connection (ECONNRESET)
        peer_sent_all_ = true;
        return Event::idle;
    }
    // A pty master reads EIO (and polls POLLHUP) only while no slave is open, which the pty's
    // own slave fd prevents; never spin on it.
    ::usleep(50'000);
    return Event::idle;
}

Line::Event Line::end_peer() {
    peer_.reset();
    peer_sent_all_ = false;
    return Event::peer_gone;
}

void Line::write(std::string_view bytes) const {
    if (bytes.empty()) return;
    if (listening_) {
        // A peer that has gone must not end the process with SIGPIPE.
        if (peer_) {
            [[maybe_unused]] const auto n = ::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return;
    }
    [[maybe_unused]] const auto n = ::write(fd_, bytes.data(), bytes.size());
}

}  // namespace cell_sim
