// Start-up to the `index` page loaded, and resident memory, of the station's window beside the least
// GTK+WebKit program that shows the same page (minimal_webkit, built next to this program).
//
// Method. The station program takes no arguments of its own, so its start-up is run here by the
// same function its main() calls, `bridge::run_station` (`startup_bench --station`). Both
// programs carry the same probe (startup_bench.hpp): when the view reports its load finished they
// print the CLOCK_MONOTONIC time and VmRSS of the UI process and of its WebKit web process (found
// among its descendants in /proc), then quit. This driver starts each program as a fresh process
// under the current DISPLAY, alternately, one discarded warm-up run each and then N runs each
// (`startup_bench [N]`, default 5); start-up is the time from just before the process is spawned
// to the probe's time. It waits for every process of a run (the web process included) to end
// before the next one. Reports medians and the ratios station / minimal. Goal: each ratio <= 1.1.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/station.hpp"
#include "bridge/window_shell.hpp"
#include "startup_bench.hpp"

extern char** environ;

namespace {

struct Sample {
    double startup_ms = 0;
    double ui_mib = 0;
    double web_mib = 0;
};

// Starts `argv` and reads the probe's line; waits until everything holding its output has ended.
bool measure(std::vector<std::string> argv, Sample& sample) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    const long long start = startup_probe::monotonic_ns();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    std::string text;  // until every holder of the pipe (the web process too) has gone, at most 60 s
    char buffer[512];
    pollfd readable{out[0], POLLIN, 0};
    while (poll(&readable, 1, 60000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    long long loaded = 0;
    long ui = 0, web = 0;
    if (std::sscanf(text.c_str(), "loaded_ns=%lld ui_rss_kib=%ld web_rss_kib=%ld", &loaded, &ui, &web) != 3) return false;
    sample = {(loaded - start) / 1e6, ui / 1024.0, web / 1024.0};
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int drive(const std::filesystem::path& self, int runs) {
    struct Program {
        const char* name;
        std::vector<std::string> argv;
        std::vector<Sample> samples;
    };
    Program station{"station shell", {self.string(), "--station"}, {}};
    Program minimal{"minimal_webkit", {(self.parent_path() / "minimal_webkit").string()}, {}};

    std::printf("%-15s %4s %12s %10s %10s\n", "program", "run", "startup_ms", "ui_mib", "web_mib");
    for (int run = 0; run <= runs; ++run) {
        for (Program* program : {&station, &minimal}) {
            Sample sample;
            if (!measure(program->argv, sample)) {
                std::fprintf(stderr, "%s did not report its page loaded (is DISPLAY set?)\n", program->name);
                return 1;
            }
            if (run == 0) continue;  // warm-up: file caches, fonts
            program->samples.push_back(sample);
            std::printf("%-15s %4d %12.1f %10.1f %10.1f\n", program->name, run, sample.startup_ms, sample.ui_mib,
                        sample.web_mib);
        }
    }

    auto field = [](const Program& p, double Sample::*member) {
        std::vector<double> values;
        for (const Sample& s : p.samples) values.push_back(s.*member);
        return median(values);
    };
    std::printf("\nmedians of %d runs    %12s %10s %10s\n", runs, "startup_ms", "ui_mib", "web_mib");
    for (const Program* p : {&station, &minimal})
        std::printf("%-21s %12.1f %10.1f %10.1f\n", p->name, field(*p, &Sample::startup_ms), field(*p, &Sample::ui_mib),
                    field(*p, &Sample::web_mib));
    std::printf("%-21s %12.3f %10.3f %10.3f   (goal <= 1.1)\n", "ratio station/minimal",
                field(station, &Sample::startup_ms) / field(minimal, &Sample::startup_ms),
                field(station, &Sample::ui_mib) / field(minimal, &Sample::ui_mib),
                field(station, &Sample::web_mib) / field(minimal, &Sample::web_mib));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The station's own start-up (the same function its main() calls), with the probe on its view.
    if (argc == 2 && std::string(argv[1]) == "--station")
        return bridge::run_station([](bridge::WindowShell& shell) { startup_probe::report_when_loaded(shell.view()); });
    const int runs = argc == 2 ? std::atoi(argv[1]) : 5;
    if (argc > 2 || runs < 1) {
        std::fprintf(stderr, "usage: startup_bench [RUNS]\n");
        return 2;
    }
    return drive(std::filesystem::read_symlink("/proc/self/exe"), runs);
}
