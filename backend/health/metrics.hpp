#pragma once
// The station's health in Prometheus's text format, for the node_exporter that a plant already
// runs on its machines: the window writes it every few seconds (write_textfile) into a folder the
// exporter's textfile collector reads (the package links it there), so the station opens no port
// of its own. Names follow Prometheus's practice:
// a `station_` prefix, base units (seconds), `_total` on counters.
//
// Counters count from the program's start: Prometheus's rate() and increase() take a restart's
// reset in their stride, and station_start_time_seconds marks it. The file carries no timestamps:
// node_exporter gives node_textfile_mtime_seconds, which tells a stale file from a healthy one.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace health {

// The health file's name, in its folder and in node_exporter's.
inline constexpr const char* kFileName = "tavriner_vurovi.prom";

// Where the run page's cycle stands.
enum class Phase { idle, testing, waiting_for_scan, waiting_for_rejection };
inline constexpr std::string_view kPhaseNames[] = {"idle", "testing", "waiting_for_scan", "waiting_for_rejection"};
std::optional<Phase> phase_of(std::string_view name);

// How a device exchange failed.
enum class DeviceFault { timeout, protocol, port_lost };
inline constexpr std::string_view kFaultNames[] = {"timeout", "protocol", "port_lost"};

// The roles a login session can have (none when nobody is signed in).
inline constexpr std::string_view kRoles[] = {"Operator", "Supervisor", "Admin", "QC"};

// What the rest of the station says at the moment of a write.
struct Snapshot {
    std::string version, station;
    std::uint32_t schema = 0;                // the schema version this program needs
    bool db_up = false;                      // the last command (or probe) that reached the database got an answer
    double last_db_success_seconds = 0;      // Unix time of the last answer; 0 when none yet
    std::string role;                        // the signed-in user's role; empty when nobody
    std::uint64_t lockouts = 0;              // wrong passwords that locked attempts out, since the start
};

class Metrics {
public:
    using Clock = std::chrono::system_clock;
    // The cycle durations' histogram buckets, in seconds.
    static constexpr double kCycleBuckets[] = {1, 2, 5, 10, 20, 30, 60, 120, 300};

    explicit Metrics(Clock::time_point started = Clock::now());

    // The run page's cycle moved to `phase` at `at`; a cycle's duration runs from entering
    // testing to the next idle.
    void phase(Phase phase, Clock::time_point at = Clock::now());
    // A report of `part` with `result` (PASS or FAIL) went to be stored: one cycle ended.
    void cycle_ended(const std::string& part, const std::string& result);
    void device_fault(std::string_view device, DeviceFault fault);
    // `count` reports wait on the disk at `at`. They have waited since the count was last seen
    // at zero (since the program started, at the most): the kept lines carry no time of their own.
    void reports_kept(std::size_t count, Clock::time_point at = Clock::now());

    // The whole file's text, with `now` for the heartbeat.
    std::string exposition(const Snapshot& snapshot, Clock::time_point now = Clock::now()) const;

private:
    mutable std::mutex mutex_;
    Clock::time_point started_;
    Phase phase_ = Phase::idle;
    std::optional<Clock::time_point> testing_since_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> cycles_;  // (part, result) → count
    std::vector<std::uint64_t> duration_buckets_ = std::vector<std::uint64_t>(std::size(kCycleBuckets), 0);
    std::uint64_t duration_count_ = 0;
    double duration_sum_ = 0;
    std::map<std::pair<std::string, std::string>, std::uint64_t> faults_;  // (device, kind) → count
    std::size_t kept_ = 0;
    std::optional<Clock::time_point> kept_since_;
};

// The run page's report of where its cycle stands (the command report_cycle_phase).
Result<void> report_cycle_phase(Metrics& metrics, const std::string& phase);

// One sample of a health file, read back (station-db health).
struct Sample {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;
    double value = 0;
};
// The samples of a text written by Metrics::exposition, in order; the text names the first line
// that is not a sample or a comment.
Result<std::vector<Sample>> read_samples(std::string_view text);

// A label's value as the text format writes it: backslash, double quote and line end escaped.
std::string label_value(std::string_view text);

// Writes `text` to FOLDER/NAME whole: to a temporary file in the same folder, then renamed over
// the old one, so the exporter never reads half a file. The temporary file's name does not end in
// ".prom", which the exporter would read.
Result<void> write_textfile(const std::string& folder, const std::string& name, const std::string& text);

}  // namespace health
