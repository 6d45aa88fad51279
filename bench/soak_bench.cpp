// A shift-long soak of the run page: consecutive PASS cycles driven through the real window against
// the simulated cell and a station database, checking that nothing is lost or doubled and that
// the processes do not grow.
//
// Method. One window shell (the page test harness) shows the run page with one part selected. Each
// cycle taps Start; the simulated tester answers PASS after a short test (20 ms); the label's
// serial is read from the TSPL job the simulated printer received (the Data Matrix content) and
// typed into the scan field followed by Enter, as the scanner does; the cycle ends when the page
// shows the new pass count with Start enabled again, and the report rows are counted. Figures:
// cycles per minute; reports stored against cycles and the part's counters at the end; VmRSS of
// the UI process (this one) and of its WebKit web process at cycle 100 and at the last cycle
// (goal: growth < 10 %); open file descriptors and threads of the UI process before the first
// cycle and after the last (goal: no growth).
//
//   soak_bench [CYCLES]      default 2000; needs DISPLAY and XDG_CONFIG_HOME naming the settings
//                            of a station database whose rows it may replace, for instance:
//   tools/private-db start /tmp/soak-db 3491 build/tools/station-db/station-db
//   DISPLAY=:91 XDG_CONFIG_HOME=/tmp/soak-db/config build/bench/soak_bench 2000 >/dev/null
// The figures go to standard error; standard output carries the station's own chatter.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cycle_driver.hpp"
#include "startup_bench.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Usage {
    long ui_kib = 0, web_kib = 0;
    long fds = 0, threads = 0;
};

long open_fds() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;  // the iterator's own
}

long threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::atol(line.c_str() + 8);
    return 0;
}

Usage usage() {
    const pid_t web = startup_probe::descendant_named("WebKitWebProces");
    return {startup_probe::rss_kib(getpid()), web ? startup_probe::rss_kib(web) : 0, open_fds(), threads()};
}

double percent(long from, long to) { return from ? 100.0 * static_cast<double>(to - from) / static_cast<double>(from) : 0; }

}  // namespace

int main(int argc, char** argv) {
    const int cycles = cycle_driver::cycles_from_arguments(argc, argv, 2000);
    if (cycles == 0) return 2;

    cell_sim::SimulatedCell cell({"--programs", "SOAK", "--pass-rate", "1", "--test-ms", "20", "--gap-ms", "10"});
    cycle_driver::set_up_station("SOAK", cell.tester().string(), cell.printer().string(), false);

    PageHarness page;
    if (auto opened = cycle_driver::open_with_part(page); !opened) return std::fprintf(stderr, "%s\n", opened.error().c_str()), 1;
    page.pump(2s);  // the selection's delayed message, and anything else settling

    const Usage before = usage();
    Usage at_100 = before;
    const auto start = Clock::now();
    int done = 0;
    std::string failure;
    for (int cycle = 1; cycle <= cycles && failure.empty(); ++cycle) {
        page.eval("$('#startCycleBtn').click();");
        auto passed = cycle_driver::wait_for_pass(page);
        if (passed) passed = cycle_driver::scan_label_back(page, cell, cycle);
        if (!passed) {
            failure = passed.error();
            break;
        }
        done = cycle;
        if (cycle == 100) at_100 = usage();
        if (cycle % 100 == 0) {
            const Usage now = usage();
            const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
            std::fprintf(stderr, "cycle %d: %.1f min, UI %ld KiB, web %ld KiB, %ld fds, %ld threads\n", cycle, minutes, now.ui_kib,
                        now.web_kib, now.fds, now.threads);
        }
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    page.pump(3s);  // delayed messages and late answers; anything stored twice would arrive now
    const Usage after = usage();
    const auto stored = test_db::rows("SELECT COUNT(*) FROM report_table WHERE result = 'PASS'");
    const auto counters = test_db::rows("SELECT pass_, fail_ FROM part_add WHERE part_name = 'SOAK'");
    const auto other = test_db::rows("SELECT COUNT(*) FROM report_table WHERE result <> 'PASS'");

    std::fprintf(stderr, "\nsoak: %d of %d cycles in %.1f min (%.1f cycles/min)%s%s\n", done, cycles, minutes,
                minutes > 0 ? done / minutes : 0.0, failure.empty() ? "" : "; stopped: ", failure.c_str());
    std::fprintf(stderr, "reports stored: %s PASS, %s other; counters pass %s fail %s; expected %d and 0\n",
                stored[0][0].c_str(), other[0][0].c_str(),
                counters.empty() ? "-" : counters[0][0].c_str(), counters.empty() ? "-" : counters[0][1].c_str(), done);
    const bool exact = stored[0][0] == std::to_string(done) && other[0][0] == "0" && !counters.empty() &&
                       counters[0][0] == std::to_string(done) && counters[0][1] == "0";
    std::fprintf(stderr, "reports = cycles and counters exact: %s\n", exact ? "yes" : "NO");
    std::fprintf(stderr, "resident memory, cycle 100 -> cycle %d: UI %ld -> %ld KiB (%+.1f %%), web %ld -> %ld KiB (%+.1f %%); goal < 10 %%\n",
                done, at_100.ui_kib, after.ui_kib, percent(at_100.ui_kib, after.ui_kib), at_100.web_kib, after.web_kib,
                percent(at_100.web_kib, after.web_kib));
    std::fprintf(stderr, "resident memory before the first cycle: UI %ld KiB, web %ld KiB\n", before.ui_kib, before.web_kib);
    std::fprintf(stderr, "UI process before -> after: %ld -> %ld open fds, %ld -> %ld threads; goal: no growth\n", before.fds,
                after.fds, before.threads, after.threads);
    return failure.empty() && exact ? 0 : 1;
}
