// Latency of an input-driven cycle on the run page, end to end through the real window: from the
// cycle-start input going high to the tester's commands, and from the tester's last reply byte to
// the verdict on the page.
//
// Method. One window shell (the page test harness) shows the run page with the cycle setting on and
// one part selected, so the page polls the cycle-start input every 3 ms. The station's tester port
// is a pseudo-terminal of this program that relays every byte to and from the simulated tester
// (cell-sim) and stamps each piece with CLOCK_REALTIME as it crosses: bytes from the station when
// they are read, bytes to the station when they have been written. A MutationObserver on the test
// log stamps the verdict line's insertion with performance.now() (and the next animation frame),
// brought onto CLOCK_REALTIME by the lowest round trip of 20 probes. Each cycle: the input's line
// file is set high (stamped just before), the page lists the tester's programs ("SAVE:FILE?"),
// then sends ":KEY TEST"; after the verdict the input goes low and the printed label's serial is
// typed back (cycle_driver.hpp), which readies the next cycle.
//
// The figures, as median / p90 / max over the cycles:
//   input -> first command    input high to "SAVE:FILE?" at the tester: polling and dispatch
//   input -> ":KEY TEST"      the same to the test command; includes the listing exchange, which
//                             lasts until its reply has been silent for the silence window
//   listing end -> ":KEY TEST" the listing reply's last byte to the test command
//   reply end -> verdict      the test reply's last byte to the verdict line in the page (and to
//                             the next frame); the exchange itself ends only after the silence
//                             window, checked at the 200 ms read timeouts, so at about 400 ms
// Goals: input to command < 20 ms median; reply to verdict within the silence window + 20 ms.
//
//   cycle_latency_bench [CYCLES]   default 30; needs DISPLAY and XDG_CONFIG_HOME naming the
//                                  settings of a station database whose rows it may replace.
// The figures go to standard error; standard output carries the station's own chatter.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cycle_driver.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double realtime_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A file descriptor, closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void make_raw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// A pseudo-terminal standing in for the tester's port: relays bytes between the station and the
// simulated tester and keeps a stamped record of them.
class TesterRelay {
public:
    struct Piece {
        double at_ms;       // CLOCK_REALTIME
        bool from_station;  // else to the station
        std::string bytes;
    };

    explicit TesterRelay(const fs::path& tester)
        : master_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
          tester_(::open(tester.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (master_.fd < 0 || grantpt(master_.fd) != 0 || unlockpt(master_.fd) != 0 || tester_.fd < 0)
            throw std::runtime_error("cannot set up the tester relay");
        char name[128];
        if (ptsname_r(master_.fd, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
        port_ = name;
        // Held open so that the relay's side never hangs up between the station's exchanges.
        keep_open_ = std::make_unique<Fd>(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        make_raw(keep_open_->fd);
        make_raw(tester_.fd);
        thread_ = std::thread([this] { run(); });
    }
    ~TesterRelay() {
        stop_ = true;
        thread_.join();
    }

    const std::string& port() const { return port_; }
    std::vector<Piece> pieces_since(double at_ms) const {
        std::lock_guard lock(mutex_);
        std::vector<Piece> out;
        for (const auto& piece : pieces_)
            if (piece.at_ms >= at_ms) out.push_back(piece);
        return out;
    }

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            pollfd fds[2] = {{master_.fd, POLLIN, 0}, {tester_.fd, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(master_.fd, buffer, sizeof buffer);
                if (n > 0) {
                    record(true, std::string(buffer, static_cast<std::size_t>(n)));
                    write_all(tester_.fd, buffer, n);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(tester_.fd, buffer, sizeof buffer);
                if (n > 0) {
                    write_all(master_.fd, buffer, n);
                    record(false, std::string(buffer, static_cast<std::size_t>(n)));
                }
            }
        }
    }
    static void write_all(int fd, const char* bytes, ssize_t size) {
        for (ssize_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
            if (n > 0) done += n;
            else if (errno != EAGAIN && errno != EINTR) return;
            else {
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 10);
            }
        }
    }
    void record(bool from_station, std::string bytes) {
        const double at = realtime_ms();
        std::lock_guard lock(mutex_);
        pieces_.push_back({at, from_station, std::move(bytes)});
    }

    Fd master_;
    Fd tester_;
    std::unique_ptr<Fd> keep_open_;
    std::string port_;
    mutable std::mutex mutex_;
    std::vector<Piece> pieces_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    std::string summary() {
        if (values.empty()) return "-";
        std::sort(values.begin(), values.end());
        auto at = [&](double share) { return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))]; };
        char text[96];
        std::snprintf(text, sizeof text, "%7.1f / %7.1f / %7.1f ms", at(0.5), at(0.9), values.back());
        return text;
    }
    double median() {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int cycles = cycle_driver::cycles_from_arguments(argc, argv, 30);
    if (cycles == 0) return 2;

    cell_sim::SimulatedCell cell({"--programs", "LAT", "--pass-rate", "1", "--test-ms", "100", "--gap-ms", "30"});
    TesterRelay relay(cell.tester());
    test_settings::use_settings_with("[gpio]\nsimulated=" + cell.gpio().string() + "\n");
    cell.set_input(cell_sim::cycle_start_line, false);
    cycle_driver::set_up_station("LAT", relay.port(), cell.printer().string(), true);

    PageHarness page;
    if (auto opened = cycle_driver::open_with_part(page); !opened) return std::fprintf(stderr, "%s\n", opened.error().c_str()), 1;
    page.eval(R"JS(window.__verdictTimes = [];
        new MutationObserver((records) => {
          if (!records.some((r) => [...r.addedNodes].some((n) => n.classList && n.classList.contains('log-line')))) return;
          const entry = [performance.now(), null];
          __verdictTimes.push(entry);
          requestAnimationFrame(() => { entry[1] = performance.now(); });
        }).observe(document.getElementById('testLog'), { childList: true });)JS");

    // performance.now() onto CLOCK_REALTIME: the probe with the lowest round trip.
    double offset = 0, best_round_trip = 1e9;
    for (int i = 0; i < 20; ++i) {
        const double before = realtime_ms();
        const double page_now = page.eval("return performance.now();").get<double>();
        const double after = realtime_ms();
        if (after - before < best_round_trip) best_round_trip = after - before, offset = (before + after) / 2 - page_now;
    }

    Figures to_first, to_test, listing_to_test, reply_to_verdict, reply_to_frame;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        page.pump(300ms);  // the previous cycle's program load and counters are done
        const double input_high = realtime_ms();
        cell.set_input(cell_sim::cycle_start_line, true);
        if (auto passed = cycle_driver::wait_for_pass(page); !passed)
            return std::fprintf(stderr, "cycle %d: %s\n", cycle, passed.error().c_str()), 1;
        cell.set_input(cell_sim::cycle_start_line, false);

        double first = 0, test = 0, listing_end = 0, reply_end = 0;
        for (const auto& piece : relay.pieces_since(input_high)) {
            if (piece.from_station && first == 0) first = piece.at_ms;
            if (piece.from_station && piece.bytes.find(":KEY TEST") != std::string::npos) test = piece.at_ms;
            if (!piece.from_station && test == 0) listing_end = piece.at_ms;
            if (!piece.from_station && test != 0) reply_end = piece.at_ms;
        }
        to_first.add(first - input_high);
        to_test.add(test - input_high);
        listing_to_test.add(test - listing_end);

        if (auto scanned = cycle_driver::scan_label_back(page, cell, cycle); !scanned)
            return std::fprintf(stderr, "cycle %d: %s\n", cycle, scanned.error().c_str()), 1;
        const json shown = page.eval("return __verdictTimes[" + std::to_string(cycle - 1) + "];");
        reply_to_verdict.add(shown[0].get<double>() + offset - reply_end);
        if (shown[1].is_number()) reply_to_frame.add(shown[1].get<double>() + offset - reply_end);
    }

    std::fprintf(stderr, "input-driven cycles: %d; page clock onto CLOCK_REALTIME within +-%.1f ms\n", cycles, best_round_trip / 2);
    std::fprintf(stderr, "                              median / p90 / max\n");
    std::fprintf(stderr, "input -> first command       %s   goal: median < 20 ms\n", to_first.summary().c_str());
    std::fprintf(stderr, "input -> \":KEY TEST\"         %s\n", to_test.summary().c_str());
    std::fprintf(stderr, "listing end -> \":KEY TEST\"   %s\n", listing_to_test.summary().c_str());
    std::fprintf(stderr, "reply end -> verdict in DOM  %s   goal: <= 300 ms silence window + 20 ms\n", reply_to_verdict.summary().c_str());
    std::fprintf(stderr, "reply end -> next frame      %s\n", reply_to_frame.summary().c_str());
    std::fprintf(stderr, "verdict beyond the exchange's own end (last byte + 400 ms): median %.1f ms\n",
                reply_to_verdict.median() - 400);
    return 0;
}
