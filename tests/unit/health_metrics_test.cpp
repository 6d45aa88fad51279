// The health file as node_exporter's textfile collector reads it: every sample line well formed
// whatever a part's name holds, one phase and at most one role set, the cycle histogram cumulative,
// and the file replaced whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "health/metrics.hpp"

namespace fs = std::filesystem;
using health::Metrics;
using health::Phase;
using namespace std::chrono_literals;

namespace {

health::Snapshot snapshot() {
    return {.version = "0.2.0", .station = "line-1", .schema = 5, .db_up = false, .last_db_success_seconds = 1.7e9,
            .role = "QC"};
}

// The value of the sample line that starts with `start`; -1 when there is none.
double value_of(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start + " ")) return std::stod(line.substr(start.size() + 1));
    return -1;
}

}  // namespace

TEST(HealthMetrics, EverySampleLineIsWellFormedWhateverAPartsNameHolds) {
    Metrics metrics;
    const std::vector<std::string> names{"PARTA", "a\"quote", "back\\slash", "two\nlines", "brace}{,=", "Ünïcode 部品", ""};
    for (const std::string& name : names) metrics.cycle_ended(name, "PASS");
    metrics.cycle_ended("PARTA", "FAIL");
    metrics.device_fault("tester", health::DeviceFault::timeout);
    const auto now = Metrics::Clock::now();
    metrics.reports_kept(1, now - 61500ms);
    metrics.reports_kept(2, now - 1s);  // a second report kept: the wait runs from the first
    const std::string text = metrics.exposition(snapshot(), now);
    // Each line is a comment or a sample: a name, labels whose values escape \\, " and line ends,
    // a number (read back below, and checked by Prometheus's own checker).
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("# HELP ") || line.starts_with("# TYPE ") || line.starts_with("station_")) << line;
    EXPECT_EQ(value_of(text, R"(station_cycles_total{part="a\"quote",result="PASS"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_cycles_total{part="two\nlines",result="PASS"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_cycles_total{part="PARTA",result="FAIL"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_device_errors_total{device="tester",kind="timeout"})"), 1);
    EXPECT_EQ(value_of(text, "station_reports_kept"), 2);
    EXPECT_EQ(value_of(text, "station_reports_kept_oldest_age_seconds"), 61.5);
    EXPECT_EQ(value_of(text, "station_db_up"), 0);
    metrics.reports_kept(0, now);
    metrics.reports_kept(3, now + 5s);  // stored, then kept again: a new wait
    const std::string later = metrics.exposition(snapshot(), now + 7s);
    EXPECT_EQ(value_of(later, "station_reports_kept"), 3);
    EXPECT_EQ(value_of(later, "station_reports_kept_oldest_age_seconds"), 2);
    EXPECT_EQ(value_of(text, R"(station_info{version="0.2.0",schema="5",station="line-1"})"), 1);
    // Read back, every part's name comes out as it went in.
    auto samples = health::read_samples(text);
    ASSERT_TRUE(samples) << samples.error();
    std::vector<std::string> parts;
    for (const health::Sample& s : *samples)
        if (s.name == "station_cycles_total" && s.labels.at(1).second == "PASS") parts.push_back(s.labels.at(0).second);
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(parts, sorted);
    // And Prometheus's own checker takes the file as it is.
    const fs::path file = fs::temp_directory_path() / ("health-check-" + std::to_string(getpid()) + ".prom");
    std::ofstream(file) << text;
    EXPECT_EQ(std::system((std::string(PROMTOOL) + " check metrics < " + file.string()).c_str()), 0);
    fs::remove(file);
}

TEST(HealthMetrics, ALineThatIsNotASampleIsNamed) {
    const std::vector<std::string> bad{"station_db_up", "station_db_up x", "{a=\"b\"} 1", "m{a=\"b} 1", "m{a=\"b\"",
                                       "m{a=\"b\\", "m 1 2"};
    for (const std::string& line : bad) {
        auto samples = health::read_samples("# HELP m fine\n" + line + "\n");
        ASSERT_FALSE(samples) << line;
        EXPECT_EQ(samples.error(), "Line 2 is not a sample: " + line);
    }
}

TEST(HealthMetrics, OnePhaseAndOneRoleAtATimeAndTheCycleHistogramIsCumulative) {
    const auto t0 = Metrics::Clock::time_point(1000s);
    Metrics metrics(t0);
    metrics.phase(Phase::testing, t0);
    metrics.phase(Phase::waiting_for_scan, t0 + 2s);
    metrics.phase(Phase::idle, t0 + 3s);        // a 3 s cycle
    metrics.phase(Phase::idle, t0 + 100s);      // idle again: no second cycle
    metrics.phase(Phase::testing, t0 + 200s);
    metrics.phase(Phase::testing, t0 + 250s);   // still the same test
    metrics.phase(Phase::waiting_for_rejection, t0 + 201s);
    const std::string text = metrics.exposition(snapshot(), t0 + 300s);
    EXPECT_EQ(value_of(text, R"(station_cycle_phase{phase="waiting_for_rejection"})"), 1);
    for (std::string_view phase : {"idle", "testing", "waiting_for_scan"})
        EXPECT_EQ(value_of(text, "station_cycle_phase{phase=\"" + std::string(phase) + "\"}"), 0) << phase;
    EXPECT_EQ(value_of(text, R"(station_signed_in_role{role="QC"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_signed_in_role{role="Admin"})"), 0);
    EXPECT_EQ(value_of(text, R"(station_cycle_duration_seconds_bucket{le="2"})"), 0);
    EXPECT_EQ(value_of(text, R"(station_cycle_duration_seconds_bucket{le="5"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_cycle_duration_seconds_bucket{le="300"})"), 1);
    EXPECT_EQ(value_of(text, R"(station_cycle_duration_seconds_bucket{le="+Inf"})"), 1);
    EXPECT_EQ(value_of(text, "station_cycle_duration_seconds_sum"), 3);
    EXPECT_EQ(value_of(text, "station_heartbeat_timestamp_seconds"), 1300);
    EXPECT_EQ(value_of(text, "station_start_time_seconds"), 1000);
    EXPECT_EQ(health::phase_of("waiting_for_scan"), Phase::waiting_for_scan);
    EXPECT_EQ(health::phase_of("Idle"), std::nullopt);
}

TEST(HealthMetrics, TheFileIsReplacedWholeOrTheWriteFailsWithItsReason) {
    const fs::path folder = fs::temp_directory_path() / ("health-" + std::to_string(getpid()));
    fs::create_directories(folder);
    ASSERT_TRUE(health::write_textfile(folder, "station.prom", "first 1\n"));
    ASSERT_TRUE(health::write_textfile(folder, "station.prom", "second 2\n"));
    std::ifstream file(folder / "station.prom");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "second 2\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);  // no temporary left behind

    struct Case {
        std::string why, folder, text;
    };
    const std::vector<Case> cases{
        {"a folder that is not there", (folder / "missing").string(), "No such file or directory"},
        {"a folder the account may not write", "/proc", "Cannot write the health file /proc/station.prom"},
    };
    for (const Case& c : cases) {
        auto written = health::write_textfile(c.folder, "station.prom", "x 1\n");
        ASSERT_FALSE(written) << c.why;
        EXPECT_NE(written.error().find(c.text), std::string::npos) << c.why << ": " << written.error();
    }
    fs::remove_all(folder);
}
