#pragma once
// A device on the far side of a pseudo-terminal, played by a test thread with chosen timings.
//
//   PtyPeer peer;
//   peer.play([](PtyPeer& p) { p.read_line(); p.send("PASS\r\n"); });
//   auto reply = tester::write_and_read(peer.path(), "TEST:RESULT?\r\n");
//   peer.finish();   // then peer.received() holds every byte the station sent
//
// The peer keeps one slave descriptor open for the whole test, as a device's own end stays
// attached, so the station's openings and closings never hang the line up.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

class PtyPeer {
public:
    PtyPeer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        path_ = ptsname(master_);
        held_slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (held_slave_ < 0) throw std::runtime_error("cannot open " + path_);
        // Raw from the start, so nothing the peer sends before the station opens is echoed back.
        termios tio{};
        tcgetattr(held_slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(held_slave_, TCSANOW, &tio);
    }
    ~PtyPeer() {
        finish();
        hang_up();
        ::close(held_slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& path() const { return path_; }
    int held_slave() const { return held_slave_; }

    // Runs `script` on the peer's own thread.
    void play(std::function<void(PtyPeer&)> script) {
        thread_ = std::thread([this, script = std::move(script)] { script(*this); });
    }
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    // Every byte the station sent that the peer has read.
    const std::string& received() const { return received_; }

    // Reads up to and including the next line feed; what has arrived so far when `timeout` passes.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.empty() || line.back() != '\n') {
            char c;
            if (!read_byte(c, deadline)) break;
            line += c;
        }
        received_ += line;
        return line;
    }

    // Reads whatever arrives within `window`.
    std::string read_for(std::chrono::milliseconds window) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + window;
        char c;
        while (read_byte(c, deadline)) bytes += c;
        received_ += bytes;
        return bytes;
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The device goes away: the station's end reads a hang-up.
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    bool read_byte(char& c, std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd entry{master_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0 || !(entry.revents & POLLIN)) return false;
        return ::read(master_, &c, 1) == 1;
    }

    int master_ = -1;
    int held_slave_ = -1;
    std::string path_;
    std::string received_;
    std::thread thread_;
};
