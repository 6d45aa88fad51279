#pragma once
// The start-up probe, one code for both programs that startup_bench compares (the station's shell
// and minimal_webkit): when the view has loaded its page, print one line and end the main loop.
//
//   loaded_ns=<CLOCK_MONOTONIC, ns> ui_rss_kib=<VmRSS of this process> web_rss_kib=<VmRSS of its web process>
#include <dirent.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace startup_probe {

inline long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// VmRSS of a process in KiB; 0 when it cannot be read.
inline long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// A descendant of this process whose command name is `comm` (the kernel keeps its first 15
// characters: "WebKitWebProces"); 0 when there is none.
inline pid_t descendant_named(const std::string& comm) {
    struct Process {
        pid_t parent;
        std::string comm;
    };
    std::map<pid_t, Process> processes;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // after ") " come the state and the parent's pid
        processes[pid] = {std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
    for (const auto& [pid, process] : processes) {
        if (process.comm != comm) continue;
        for (pid_t up = process.parent; up > 1 && processes.contains(up); up = processes[up].parent)
            if (up == getpid()) return pid;
    }
    return 0;
}

inline void report_when_loaded(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         const long long loaded = monotonic_ns();
                         const pid_t web = descendant_named("WebKitWebProces");
                         std::printf("loaded_ns=%lld ui_rss_kib=%ld web_rss_kib=%ld\n", loaded, rss_kib(getpid()),
                                     web ? rss_kib(web) : 0L);
                         std::fflush(stdout);
                         gtk_main_quit();
                     }),
                     nullptr);
}

}  // namespace startup_probe
