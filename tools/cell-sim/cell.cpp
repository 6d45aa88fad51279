#include "cell.hpp"

#include "gpio_sim.hpp"
#include "printer_sim.hpp"
#include "pty.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

namespace cell_sim {

namespace {

int fail(const std::string& message) {
    std::cerr << "cell-sim: " << message << '\n';
    return 1;
}

}  // namespace

int run_cell(RunOptions options) {
    const auto& dir = options.dir;
    std::error_code ec;
    std::filesystem::create_directories(dir / "labels", ec);
    if (ec) return fail("cannot create " + (dir / "labels").string() + ": " + ec.message());
    if (auto ready = prepare_gpio(dir); !ready) return fail(ready.error());

    auto tester_log = LineLog::open(dir / "tester.log");
    if (!tester_log) return fail(tester_log.error());
    auto printer_log = LineLog::open(dir / "printer.log");
    if (!printer_log) return fail(printer_log.error());
    auto tester_pty = PtyDevice::open();
    if (!tester_pty) return fail(tester_pty.error());
    auto printer_pty = PtyDevice::open();
    if (!printer_pty) return fail(printer_pty.error());

    // The signals are taken by sigwait() below, never by the device threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return fail(std::string("eventfd: ") + std::strerror(errno));

    options.tester.dir = dir;
    TesterSim tester(std::move(options.tester), std::move(*tester_log));
    PrinterSim printer(dir / "labels", std::move(*printer_log));
    {
        std::jthread tester_thread([&] { tester.serve((*tester_pty)->master(), stop.get()); });
        std::jthread printer_thread([&] { printer.serve((*printer_pty)->master(), stop.get()); });

        // The links appear only once both devices answer.
        auto linked = (*tester_pty)->publish(dir / "tester");
        if (linked) linked = (*printer_pty)->publish(dir / "printer");
        if (linked) {
            std::cout << "cell-sim: tester " << (*tester_pty)->slave_path() << ", printer " << (*printer_pty)->slave_path()
                      << ", ready in " << dir.string() << std::endl;
            int signal = 0;
            sigwait(&stop_signals, &signal);
        } else {
            std::cerr << "cell-sim: " << linked.error() << '\n';
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop.get(), &one, sizeof one);
        if (!linked) return 1;
    }
    // The ptys close, and their links go, as they leave scope.
    return 0;
}

}  // namespace cell_sim
