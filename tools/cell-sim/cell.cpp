#include "cell.hpp"

#include "gpio_sim.hpp"
#include "printer_sim.hpp"
#include "pty.hpp"
#include "socket.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <iostream>
#include <memory>
#include <thread>

namespace cell_sim {

namespace {

int fail(const std::string& message) {
    std::cerr << "cell-sim: " << message << '\n';
    return 1;
}

// A device's end of its line in the mode chosen: a pty that the symlink DIR/NAME points at, or
// a unix socket DIR/NAME.sock.
class DeviceEnd {
public:
    static std::expected<DeviceEnd, std::string> open(const std::filesystem::path& dir, const std::string& name, bool socket) {
        DeviceEnd end;
        if (socket) {
            auto opened = SocketDevice::open(dir / (name + ".sock"));
            if (!opened) return std::unexpected(opened.error());
            end.socket_ = std::move(*opened);
        } else {
            auto opened = PtyDevice::open();
            if (!opened) return std::unexpected(opened.error());
            end.pty_ = std::move(*opened);
            end.link_ = dir / name;
        }
        return end;
    }

    Line line() const { return socket_ ? Line::socket(socket_->listener()) : Line::pty(pty_->master()); }
    // Makes the device reachable at its path; it answers from then on.
    std::expected<void, std::string> publish() { return socket_ ? socket_->publish() : pty_->publish(link_); }
    // What the ready line names: the pty's slave or the socket file.
    std::string where() const { return socket_ ? socket_->path().string() : pty_->slave_path(); }

private:
    DeviceEnd() = default;

    std::unique_ptr<PtyDevice> pty_;
    std::unique_ptr<SocketDevice> socket_;
    std::filesystem::path link_;
};

}  // namespace

int run_cell(RunOptions options) {
    // The signals are taken by sigwait() below, never by the device threads; one that comes
    // while the cell starts waits for it, so the files it makes are always cleaned up.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto& dir = options.dir;
    std::error_code ec;
    std::filesystem::create_directories(dir / "labels", ec);
    if (ec) return fail("cannot create " + (dir / "labels").string() + ": " + ec.message());
    if (auto ready = prepare_gpio(dir); !ready) return fail(ready.error());

    auto tester_log = LineLog::open(dir / "tester.log");
    if (!tester_log) return fail(tester_log.error());
    auto printer_log = LineLog::open(dir / "printer.log");
    if (!printer_log) return fail(printer_log.error());
    auto tester_end = DeviceEnd::open(dir, "tester", options.sockets);
    if (!tester_end) return fail(tester_end.error());
    auto printer_end = DeviceEnd::open(dir, "printer", options.sockets);
    if (!printer_end) return fail(printer_end.error());

    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return fail(std::string("eventfd: ") + std::strerror(errno));

    options.tester.dir = dir;
    TesterSim tester(std::move(options.tester), std::move(*tester_log));
    PrinterSim printer(dir / "labels", std::move(*printer_log));
    Line tester_line = tester_end->line();
    Line printer_line = printer_end->line();
    {
        std::jthread tester_thread([&] { tester.serve(tester_line, stop.get()); });
        std::jthread printer_thread([&] { printer.serve(printer_line, stop.get()); });

        // The paths appear only once both devices answer.
        auto published = tester_end->publish();
        if (published) published = printer_end->publish();
        if (published) {
            std::cout << "cell-sim: tester " << tester_end->where() << ", printer " << printer_end->where() << ", ready in "
                      << dir.string() << std::endl;
            int signal = 0;
            sigwait(&stop_signals, &signal);
        } else {
            std::cerr << "cell-sim: " << published.error() << '\n';
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop.get(), &one, sizeof one);
        if (!published) return 1;
    }
    // The ptys and sockets close, and their paths go, as they leave scope.
    return 0;
}

}  // namespace cell_sim
