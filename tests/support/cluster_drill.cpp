/*
 * Runs a failure drill of simulated stations against a private database cluster and reports what
 * it found. Cluster drives the tools/private-cluster script, spawning it and keeping its printed
 * output, to start, stop, fault and resync nodes. Each Station owns a station context, a
 * one-worker pool and a dispatcher, and loops cycles on its own thread until told to stop, tagging
 * every command's wait with the drill phase read from an atomic that run_drill shares with all
 * stations. run_drill starts the stations, injects faults at fixed shares of the planned length,
 * stops and joins the threads, waits for the cluster to sync, and then lets each station check its
 * stored reports and counters against the cycles it ended.
 */
#include "support/cluster_drill.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/station_context.hpp"
#include "common/task_pool.hpp"
#include "db/database.hpp"
#include "reports/reports.hpp"
#include "support/run_page_steps.hpp"

// posix_spawn takes the environment explicitly, so the script inherits this process's variables
// through environ.
extern char** environ;

namespace test_cluster {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bridge::Json;

// Runs tools/private-cluster with `args` as a child of this process (so that the cluster is this
// process's), and returns what it printed; throws when it fails.
std::string private_cluster(const std::vector<std::string>& args) {
    // argv[0] is the script's own path, since posix_spawn, unlike posix_spawnp, does not search
    // PATH.
    std::vector<std::string> words{PRIVATE_CLUSTER};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings held by words, so words must stay alive until
    // posix_spawn has returned.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Close-on-exec: the nodes the script starts in the background must not hold the pipe open.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // dup2 gives the child a stdout without close-on-exec, so the script keeps writing into the
    // pipe while both original ends close at exec; stderr is not redirected and reaches the test's
    // own stderr.
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // The parent closes its write end, because otherwise read would never see end of file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error(std::string("cannot run private-cluster: ") + std::strerror(spawned));
    }
    std::string printed;
    char buffer[4096];
    // Reading stops at end of file, which comes once every holder of the write end has closed it;
    // EINTR retries, and any other error ends the loop with the output read so far.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit by signal or with a non-zero status throws, carrying the printed output; args must
    // not be empty, because its first word names the command.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("private-cluster " + args.front() + " failed: " + printed);
    return printed;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string at_time(Clock::time_point start, const std::string& what) {
    char stamp[32];
    // The stamp is right-aligned to six characters, so 12.34 seconds becomes "  12.3 s  ".
    std::snprintf(stamp, sizeof stamp, "%6.1f s  ", seconds_since(start));
    return stamp + what;
}

// One simulated station: its own world, as the station builds it, and a dispatcher over the real
// command table.
class Station {
public:
    // phase must outlive the station. Members are initialized in declaration order (context_, then
    // workers_, then dispatcher_), so the dispatcher receives a context and a pool that are
    // already built.
    Station(const Cluster& cluster, int k, const std::atomic<int>& phase)
        : phase_(phase),
          number_(k),
          part_("DRILL-" + std::to_string(k)),
          context_(bridge::StationPlaces::with_settings(cluster.settings_of(k),
                                                        cluster.folder() / ("station-" + std::to_string(k)) / "state")),
          workers_(1),
          dispatcher_(bridge::command_table(), context_, workers_) {}

    // Cycles until `stop`; each cycle's tag and result are kept for the check.
    void run(const std::atomic<bool>& stop) {
        // The part picked, as on the run page: its counts read, which makes its counters' row.
        call("get_or_insert_test_result_count", Json{{"partName", part_}});
        // stop is tested only between cycles, so a cycle that has begun always runs to its end
        // before run returns.
        for (int cycle = 1; !stop; ++cycle) {
            // Station 2's seventh cycle gets the tag "S2-C7". It goes into resData and serial,
            // which lets check match stored rows back to cycles.
            const std::string tag = "S" + std::to_string(number_) + "-C" + std::to_string(cycle);
            // Every fourth cycle fails: cycles 1 to 3 pass, cycle 4 fails, cycle 8 fails, and so
            // on.
            const bool pass = cycle % 4 != 0;
            const Json report{{"partNo", part_}, {"date", "2026-12-17"}, {"time", "08:00:00"}, {"shift", "A"},
                              {"opName", "drill"}, {"wo", "WO-1"}, {"fc", "FC-1"}, {"result", pass ? "PASS" : "FAIL"},
                              {"resData", tag}, {"error", pass ? "PASS" : "FAIL"}, {"serial", tag}};
            const auto send = [this](std::string_view command, Json args) { return call(command, std::move(args)); };
            // The callback receives the save's result; an error there means the report went to the
            // kept-reports file instead of the database.
            const auto end = run_page::end_cycle(send, part_, report, pass, [&](const Result<Json>& saved) {
                if (saved) return;
                ++kept_;
                std::cerr << "  " << part_ << " " << tag << " kept on disk: " << saved.error() << "\n";
            });
            // raises_ counts only successful raises, because read_after_thaw compares it against a
            // count read from the database.
            if (end.raised) {
                ++raises_;
            } else {
                ++failed_counts_;
                std::cerr << "  " << part_ << " " << tag << " raise failed: " << end.raised.error() << "\n";
            }
            // Every cycle is recorded whatever its commands answered, so check expects exactly one
            // report for each cycle.
            ended_[tag] = pass ? "PASS" : "FAIL";
        }
    }

    // Stores the reports kept meanwhile (every report command stores them first), then checks.
    void check(DrillFigures& figures) {
        auto stored = call("count_report_entries", Json::object());
        if (!stored) figures.problems.push_back(part_ + ": the kept reports were not stored: " + stored.error());
        std::error_code error;
        // On error, file_size returns the largest uintmax_t value, which is also greater than
        // zero; the error test keeps a missing file from being reported.
        if (fs::file_size(context_.kept_reports.path(), error) > 0 && !error)
            figures.problems.push_back(part_ + ": reports still kept in " + context_.kept_reports.path());

        auto conn = context_.database.connect();
        if (!conn) {
            figures.problems.push_back(part_ + ": " + conn.error());
            return;
        }
        // The stations reach the cluster over TLS.
        auto cipher = conn->query_first("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        // A failed query, no row, or an empty cipher name all count as an unencrypted link.
        if (!cipher || !*cipher || (*cipher)->text(1).value_or("").empty())
            figures.problems.push_back(part_ + ": the link to the cluster is not encrypted");
        // Read where every node has applied what the cluster committed.
        (void)conn->query("SET SESSION wsrep_sync_wait = 1");
        std::map<std::string, int> copies;
        std::map<std::string, int> by_result;
        auto rows = conn->query("SELECT res_data, result FROM report_table");
        if (!rows) {
            figures.problems.push_back(part_ + ": " + rows.error());
            return;
        }
        // A NULL column is counted under "?", so it can never match a cycle tag.
        for (const db::Row& row : *rows) {
            ++copies[row.text(0).value_or("?")];
            ++by_result[row.text(1).value_or("?")];
        }
        figures.reports += static_cast<int>(rows->size());
        // A tag found three times adds one problem and 2 to doubled; a missing tag adds 1 to lost.
        for (const auto& [tag, result] : ended_) {
            const int found = copies.contains(tag) ? copies[tag] : 0;
            if (found == 0) figures.problems.push_back(part_ + ": no report of " + tag);
            if (found > 1) figures.problems.push_back(part_ + ": " + std::to_string(found) + " reports of " + tag);
            figures.lost += found == 0;
            figures.doubled += found > 1 ? found - 1 : 0;
        }
        // Rows whose res_data matches no cycle this station ended are reported separately.
        for (const auto& [tag, count] : copies)
            if (!ended_.contains(tag)) figures.problems.push_back(part_ + ": a report of no cycle: " + tag);

        // A missing counters row gives "none", which never equals a number, so it always counts as
        // a mismatch. by_result["PASS"] inserts 0 when no PASS row exists.
        auto counts = conn->select_first("SELECT pass_, fail_ FROM part_add WHERE part_name = ?", {part_});
        const std::string pass = counts && *counts ? (*counts)->text(0).value_or("?") : "none";
        const std::string fails = counts && *counts ? (*counts)->text(1).value_or("?") : "none";
        if (pass != std::to_string(by_result["PASS"]) || fails != std::to_string(by_result["FAIL"])) {
            ++figures.counter_mismatches;
            figures.problems.push_back(part_ + ": counters pass " + pass + ", fail " + fails + " for " +
                                       std::to_string(by_result["PASS"]) + " PASS and " +
                                       std::to_string(by_result["FAIL"]) + " FAIL reports");
        }
        // figures collects across all stations; run_drill calls check one station at a time, after
        // the threads are joined.
        figures.cycles += static_cast<int>(ended_.size());
        figures.kept += kept_;
        figures.failed_counts += failed_counts_;
        figures.raises += raises_;
        if (longest_ > figures.longest_wait) {
            figures.longest_wait = longest_;
            figures.longest_command = longest_command_;
        }
    }

    const std::string& part() const { return part_; }
    // The raises that answered success so far.
    int raises() const { return raises_; }
    // Each command's wait, by the phase of the drill it began in.
    const std::vector<std::pair<int, std::chrono::milliseconds>>& waits() const { return waits_; }

private:
    // Makes a dispatch synchronous: the thread blocks on the future until the callback sets the
    // promise. A second call of the callback would make set_value throw.
    Result<Json> call(std::string_view command, Json args) {
        std::promise<Result<Json>> answered;
        // The phase is read before dispatching, so a command that spans a phase change counts in
        // the phase it began in.
        const int phase = phase_;
        const auto start = Clock::now();
        dispatcher_.dispatch(command, std::move(args), [&](Result<Json> r) { answered.set_value(std::move(r)); });
        auto answer = answered.get_future().get();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // waits_ is written only by this station's thread and read by phase_figures after that
        // thread has been joined.
        waits_.emplace_back(phase, waited);
        if (waited > longest_) {
            longest_ = waited;
            longest_command_ = std::string(command) + " of " + part_ + (answer ? "" : " (" + answer.error() + ")");
        }
        return answer;
    }

    const std::atomic<int>& phase_;
    int number_;
    std::string part_;
    bridge::StationContext context_;
    TaskPool workers_;
    bridge::Dispatcher dispatcher_;
    std::map<std::string, std::string> ended_;  // cycle tag → result
    int kept_ = 0, failed_counts_ = 0;
    // Atomic because read_after_thaw reads it from the drill thread while run is still raising.
    std::atomic<int> raises_ = 0;
    std::vector<std::pair<int, std::chrono::milliseconds>> waits_;
    std::chrono::milliseconds longest_{0};
    std::string longest_command_;
};

}  // namespace

// The script's last non-empty line is taken as the folder. For output "node 1 up\n/tmp/c\n\n", the
// folder is /tmp/c.
Cluster::Cluster(int stations) {
    const std::string printed = private_cluster({"start", STATION_DB, std::to_string(stations)});
    std::string last;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    folder_ = last;
    if (!fs::is_directory(folder_)) throw std::runtime_error("private-cluster start printed no folder: " + printed);
}

// Destructors must not throw, so a failed stop is swallowed.
Cluster::~Cluster() {
    try {
        private_cluster({"stop", folder_.string()});
    } catch (const std::exception&) {
        // the next start removes a cluster whose process has ended
    }
}

fs::path Cluster::settings_of(int k) const {
    // For station 3 this is FOLDER/station-3/tavriner_vurovi/station.conf.
    return folder_ / ("station-" + std::to_string(k)) / "tavriner_vurovi/station.conf";
}

void Cluster::node(int n, const std::string& action) const {
    private_cluster({"node", folder_.string(), std::to_string(n), action});
}

void Cluster::wait_synced() const { private_cluster({"wait-synced", folder_.string()}); }

namespace {

// The phases of the drill, for the latency figures: a fault's phase lasts until it is undone and
// the node is back.
const char* const kPhases[] = {"calm", "a node killed and restarted", "a node frozen and thawed",
                               "a node cut off by the network"};
enum Phase { kCalm, kKilled, kFrozen, kCut };

// Median index is size/2 and p99 index is min(size-1, size*99/100). With 250 waits these are 125
// and 247; with 10 waits p99 is the longest. With no waits, only the name is set and the figures
// stay zero.
PhaseFigures phase_figures(int phase, const std::vector<std::unique_ptr<Station>>& stations) {
    std::vector<std::chrono::milliseconds> waits;
    for (const auto& station : stations)
        for (const auto& [in, waited] : station->waits())
            if (in == phase) waits.push_back(waited);
    // phase must be between kCalm and kCut, because it indexes kPhases.
    PhaseFigures figures{kPhases[phase]};
    if (waits.empty()) return figures;
    std::sort(waits.begin(), waits.end());
    figures.commands = static_cast<int>(waits.size());
    figures.median = waits[waits.size() / 2];
    figures.p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    figures.longest = waits.back();
    return figures;
}

}  // namespace

DrillFigures run_drill(const Cluster& cluster, const DrillPlan& plan) {
    DrillFigures figures;
    figures.stations = plan.stations;
    std::atomic<int> phase = kCalm;
    std::vector<std::unique_ptr<Station>> stations;
    // The stations are built before any thread starts; unique_ptr keeps each station's address
    // fixed while threads hold references to it.
    for (int k = 1; k <= plan.stations; ++k) stations.push_back(std::make_unique<Station>(cluster, k, phase));

    std::atomic<bool> stop = false;
    const auto start = Clock::now();
    std::vector<std::jthread> running;
    // Each thread captures an element of stations by reference, so stations must not be resized
    // while threads run.
    for (auto& station : stations) running.emplace_back([&station, &stop] { station->run(stop); });

    // The faults, at fixed shares of the drill: node 1 killed and started again (it catches up
    // from the others); node 2 frozen for longer than the cluster waits for a silent member (so it
    // is dropped), and thawed (it finds itself outside the cluster and joins again), a count read
    // from it at once; node 3 cut off from the others by the network, and let back.
    const auto at = [&](double share) {
        // With a length of 50 s and a share of 0.45, this sleeps until 22.5 s after start. If that
        // time has already passed, it returns at once, so a slow fault delays later ones without
        // stacking further delay.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(plan.length * share));
    };
    const auto event = [&](const std::string& what) { figures.events.push_back(at_time(start, what)); };
    // The station whose list begins at node 2 reads its count from there the moment it thaws: the
    // count holds at least the raises that answered before.
    const auto read_after_thaw = [&] {
        // With a single station, index 0 is used. Raises are read before the count, so a fresh
        // count must include at least this many.
        Station& second = *stations[std::min<std::size_t>(1, stations.size() - 1)];
        const int raised = second.raises();
        bridge::StationContext reader(bridge::StationPlaces::with_settings(
            cluster.settings_of(std::min(2, plan.stations)), (cluster.folder() / "thaw-reader").string()));
        auto counts = reports::get_or_insert_test_result_count(reader.database, second.part());
        if (!counts) {
            event("count read after the thaw failed: " + counts.error());
            return;
        }
        const int counted = counts->pass + counts->fail;
        event("count read after the thaw: " + std::to_string(counted) + ", raises answered before it " +
              std::to_string(raised));
        // A count below the raises that already answered success means the thawed node served data
        // older than those commits.
        if (counted < raised) {
            ++figures.stale_reads;
            figures.problems.push_back("a stale count after the thaw: " + std::to_string(counted) + " for " +
                                       std::to_string(raised) + " raises");
        }
    };
    try {
        at(0.1);
        // The phase is set before the fault, so commands that begin while it is applied count
        // under it.
        phase = kKilled;
        cluster.node(1, "kill");
        event("node 1 killed");
        at(0.2);
        event("node 1 starting");
        cluster.node(1, "start");
        event("node 1 synced again");
        phase = kCalm;
        at(0.45);
        phase = kFrozen;
        cluster.node(2, "freeze");
        event("node 2 frozen");
        // The node stays frozen for 8 s, so the cluster drops it before it is thawed.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        cluster.node(2, "thaw");
        read_after_thaw();
        event("node 2 thawed");
        cluster.wait_synced();
        event("node 2 synced again");
        phase = kCalm;
        at(0.7);
        // Only root can cut the network; otherwise the cut is skipped and its phase has no
        // commands.
        if (geteuid() == 0) {
            phase = kCut;
            cluster.node(3, "cut");
            event("node 3 cut off");
            std::this_thread::sleep_for(std::chrono::seconds(8));
            cluster.node(3, "mend");
            event("node 3 let back");
            cluster.wait_synced();
            event("node 3 synced again");
            phase = kCalm;
        } else {
            event("node 3 not cut off: cutting the network needs root");
        }
        at(1.0);
    } catch (const std::exception& e) {
        figures.problems.push_back(e.what());
        cluster.node(2, "thaw");
        cluster.node(3, "mend");
    }
    // Clearing the vector joins each jthread; every station finishes its current cycle first.
    stop = true;
    running.clear();
    event("cycles stopped");
    // The duration runs up to the join, so it includes the last cycles.
    figures.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    // Every node must have applied the commits before the stations read their reports and
    // counters.
    cluster.wait_synced();
    event("every node synced");
    for (auto& station : stations) station->check(figures);
    // Phase figures are added calm first, then each fault, in kPhases order.
    for (int p = kCalm; p <= kCut; ++p) figures.phases.push_back(phase_figures(p, stations));
    return figures;
}

// For /src/tools/private-cluster this gives /src.
fs::path source_tree() { return fs::path(PRIVATE_CLUSTER).parent_path().parent_path(); }

std::string describe(const DrillFigures& f) {
    std::ostringstream out;
    // The duration is held in milliseconds, so dividing by 1000.0 prints seconds with a fraction.
    out << "stations " << f.stations << ", " << f.duration.count() / 1000.0 << " s of cycles\n"
        << "cycles ended " << f.cycles << ", reports stored " << f.reports << ", lost " << f.lost << ", doubled "
        << f.doubled << ", counters wrong " << f.counter_mismatches << "\n"
        << "raises " << f.raises << ", reports through the kept-reports file " << f.kept << ", raises failed "
        << f.failed_counts << ", stale counts after a thaw " << f.stale_reads << "\n"
        << "longest wait for one command " << f.longest_wait.count() << " ms (" << f.longest_command << ")\n";
    for (const PhaseFigures& p : f.phases)
        out << "  " << p.phase << ": " << p.commands << " commands, median " << p.median.count() << " ms, p99 "
            << p.p99.count() << " ms, longest " << p.longest.count() << " ms\n";
    for (const std::string& e : f.events) out << "  " << e << "\n";
    for (const std::string& p : f.problems) out << "  PROBLEM " << p << "\n";
    return out.str();
}

}  // namespace test_cluster
