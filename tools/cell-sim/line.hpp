#pragma once
// A device's side of its serial line, as the device loops see it: bytes from the peer, bytes to
// the peer, and the end of a peer. Two kinds:
//   - the master of a pty: the peer is whoever opens the slave, and it never ends (the pty keeps
//     a slave fd of its own open);
//   - a listening unix socket: each accepted connection is a peer, served one at a time. A peer
//     that connects while another is served waits in the listen queue until that one ends. A
//     peer ends when it closes the connection or the connection breaks; one that only shuts
//     down its sending side is still served the replies until it closes.
// The line borrows the pty master or the listening socket; it owns the connection it serves.

#include "common/unique_fd.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace cell_sim {

class Line {
public:
    static Line pty(int master) { return Line(master, false); }
    static Line socket(int listener) { return Line(listener, true); }

    enum class Event {
        stop,       // stop_fd became readable (or waiting failed): the loop ends
        bytes,      // received() holds what arrived
        peer_gone,  // the connection ended; the next one is accepted by a later wait()
        idle,       // the timeout passed, or nothing the device needs to see happened
    };
    // Waits at most `timeout_ms` (-1: no limit) for one of the events; never spins.
    Event wait(int stop_fd, int timeout_ms);
    std::string_view received() const { return {buffer_.data(), received_}; }

    // Sends without waiting: what the peer cannot take now is lost, as on a line without flow
    // control, and with no peer connected so is everything.
    void write(std::string_view bytes) const;

private:
    Line(int fd, bool listening) : fd_(fd), listening_(listening) {}
    Event end_peer();

    int fd_;           // the pty master, or the listening socket
    bool listening_;
    UniqueFd peer_;    // the connection being served (sockets only)
    bool peer_sent_all_ = false;  // the peer's end of file came; it may still read
    std::array<char, 4096> buffer_{};
    std::size_t received_ = 0;
};

}  // namespace cell_sim
