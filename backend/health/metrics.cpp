/*
 * Keeps the station's health counters and turns them into the Prometheus text file. Metrics
 * gathers cycle phases, cycle durations, cycle and fault counts and the kept-report backlog under
 * one mutex, so calls from other threads may interleave. exposition reads that state together with
 * a caller's Snapshot and renders it through family, sample and label. write_textfile puts the
 * text on disk in one step, and read_samples parses such a text back, undoing label_value's
 * escapes.
 */
#include "health/metrics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.hpp"

namespace health {

namespace {

// Counts seconds since the system clock's epoch as a double, which the Unix-time gauges need.
double seconds_of(Metrics::Clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// A number as the text format takes it: integers without a fraction, others with enough digits.
std::string number(double value) {
    char text[64];
    // %.17g keeps enough digits for a double to read back exactly, and it prints whole values
    // without a fraction: 300.0 becomes "300".
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The help and type lines that open each metric family.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, std::string_view name, std::string_view labels, double value) {
    out.append(name);
    // A metric without labels gets no braces at all, e.g. "station_reports_kept 0".
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(number(value)).append("\n");
}

std::string label(std::string_view name, std::string_view value) {
    // The value is escaped here, so a quote or line end inside a part name cannot break the sample
    // line.
    return std::string(name) + "=\"" + label_value(value) + "\"";
}

}  // namespace

std::optional<Phase> phase_of(std::string_view name) {
    // A phase's index in kPhaseNames is its enum value, so the cast needs both lists in the same
    // order.
    for (std::size_t i = 0; i < std::size(kPhaseNames); ++i)
        if (kPhaseNames[i] == name) return static_cast<Phase>(i);
    return std::nullopt;
}

Result<void> report_cycle_phase(Metrics& metrics, const std::string& phase) {
    auto known = phase_of(phase);
    // An unknown name leaves the metrics untouched.
    if (!known) return fail("Unknown cycle phase '" + phase + "': it is idle, testing, waiting_for_scan or waiting_for_rejection");
    metrics.phase(*known);
    return {};
}

Result<std::vector<Sample>> read_samples(std::string_view text) {
    std::vector<Sample> samples;
    std::size_t line_number = 0;
    while (!text.empty()) {
        // When the last line has no line end, find gives npos, and the min makes that line run to
        // the end of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // Drops the line and its line end, clamped so a final line without one empties the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        // Blank lines and comments are skipped but still counted, so the error names the line as
        // it stands in the file.
        if (line.empty() || line.front() == '#') continue;
        auto bad = [&] { return fail("Line " + std::to_string(line_number) + " is not a sample: " + std::string(line)); };
        Sample sample;
        // The name runs up to a brace or a space; a line that starts with either has no name.
        std::size_t at = line.find_first_of("{ ");
        if (at == std::string_view::npos || at == 0) return bad();
        sample.name = line.substr(0, at);
        if (line[at] == '{') {
            ++at;
            while (at < line.size() && line[at] != '}') {
                // A label name is everything up to `="`; the value follows the quote.
                const std::size_t equals = line.find("=\"", at);
                if (equals == std::string_view::npos) return bad();
                std::string name(line.substr(at, equals - at)), value;
                at = equals + 2;
                // A backslash takes the next character: `\n` becomes a line end, and any other
                // character, such as `\\` or `\"`, stays as that character.
                for (; at < line.size() && line[at] != '"'; ++at) {
                    if (line[at] != '\\') { value += line[at]; continue; }
                    // A backslash at the very end of the line has nothing to escape.
                    if (++at == line.size()) return bad();
                    value += line[at] == 'n' ? '\n' : line[at];
                }
                // The value never reached a closing quote.
                if (at == line.size()) return bad();
                ++at;  // the closing quote
                // Labels are separated by an optional comma.
                if (at < line.size() && line[at] == ',') ++at;
                sample.labels.emplace_back(std::move(name), std::move(value));
            }
            // The label list never reached a closing brace.
            if (at == line.size()) return bad();
            ++at;  // the closing brace
        }
        // Exactly one space must separate the name or labels from the value.
        if (at >= line.size() || line[at] != ' ') return bad();
        const std::string number(line.substr(at + 1));
        char* rest = nullptr;
        // "+Inf" is taken apart from strtod, and any other value must be consumed whole. For
        // example, `x{le="+Inf"} 3` gives the name x, the label le=+Inf and the value 3.
        sample.value = number == "+Inf" ? HUGE_VAL : std::strtod(number.c_str(), &rest);
        if (number != "+Inf" && (number.empty() || *rest != '\0')) return bad();
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Writes the escapes that read_samples undoes.
std::string label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

Metrics::Metrics(Clock::time_point started) : started_(started) {}

void Metrics::phase(Phase phase, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    // Only entering testing from another phase starts the clock, so a repeated testing report does
    // not restart it.
    if (phase == Phase::testing && phase_ != Phase::testing) testing_since_ = at;
    // The clock survives waiting_for_scan and waiting_for_rejection, so a cycle lasts from testing
    // to the next idle. An idle without a start records nothing.
    if (phase == Phase::idle && testing_since_) {
        const double seconds = std::max(0.0, std::chrono::duration<double>(at - *testing_since_).count());
        for (std::size_t i = 0; i < std::size(kCycleBuckets); ++i)
            if (seconds <= kCycleBuckets[i]) ++duration_buckets_[i];
        ++duration_count_;
        duration_sum_ += seconds;
        testing_since_.reset();
    }
    phase_ = phase;
}

void Metrics::cycle_ended(const std::string& part, const std::string& result) {
    std::lock_guard lock(mutex_);
    // A (part, result) pair that has not been seen before starts at zero, so only pairs that
    // occurred get a sample.
    ++cycles_[{part, result}];
}

void Metrics::device_fault(std::string_view device, DeviceFault fault) {
    std::lock_guard lock(mutex_);
    // The fault's enum value indexes kFaultNames, so both lists must keep the same order.
    ++faults_[{std::string(device), std::string(kFaultNames[static_cast<int>(fault)])}];
}

void Metrics::reports_kept(std::size_t count, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    kept_ = count;
    // Only the first nonzero count after zero sets the time, so the reported age runs from when
    // the backlog last became nonempty.
    if (count == 0) kept_since_.reset();
    else if (!kept_since_) kept_since_ = at;
}

std::string Metrics::exposition(const Snapshot& s, Clock::time_point now) const {
    // Holding the lock for the whole render makes every sample come from one consistent state.
    std::lock_guard lock(mutex_);
    std::string out;
    family(out, "station_info", "gauge", "The station's program version, the schema version it needs, and its name.");
    sample(out, "station_info",
           label("version", s.version) + "," + label("schema", std::to_string(s.schema)) + "," + label("station", s.station), 1);
    family(out, "station_start_time_seconds", "gauge", "When the station's program started, in Unix time.");
    sample(out, "station_start_time_seconds", "", seconds_of(started_));
    family(out, "station_heartbeat_timestamp_seconds", "gauge",
           "When the station's window last wrote its health, in Unix time; it stops when the window stalls.");
    sample(out, "station_heartbeat_timestamp_seconds", "", seconds_of(now));

    family(out, "station_cycle_phase", "gauge", "Where the run page's cycle stands: 1 for the current phase.");
    for (std::size_t i = 0; i < std::size(kPhaseNames); ++i)
        sample(out, "station_cycle_phase", label("phase", kPhaseNames[i]), static_cast<std::size_t>(phase_) == i ? 1 : 0);
    family(out, "station_cycles_total", "counter", "Test cycles ended with a report, by part and result.");
    // The maps iterate in key order, so the samples come out sorted by part and then result.
    for (const auto& [key, count] : cycles_)
        sample(out, "station_cycles_total", label("part", key.first) + "," + label("result", key.second),
               static_cast<double>(count));
    family(out, "station_cycle_duration_seconds", "histogram", "From a test's start to its cycle's end.");
    for (std::size_t i = 0; i < std::size(kCycleBuckets); ++i)
        sample(out, "station_cycle_duration_seconds_bucket", label("le", number(kCycleBuckets[i])),
               static_cast<double>(duration_buckets_[i]));
    // The +Inf bucket equals the count, because every observation falls at or below infinity.
    sample(out, "station_cycle_duration_seconds_bucket", label("le", "+Inf"), static_cast<double>(duration_count_));
    sample(out, "station_cycle_duration_seconds_sum", "", duration_sum_);
    sample(out, "station_cycle_duration_seconds_count", "", static_cast<double>(duration_count_));

    family(out, "station_device_errors_total", "counter", "Failed exchanges with the tester and the printer, by kind.");
    for (const auto& [key, count] : faults_)
        sample(out, "station_device_errors_total", label("device", key.first) + "," + label("kind", key.second),
               static_cast<double>(count));

    family(out, "station_reports_kept", "gauge", "Reports waiting on the station's disk until the database answers.");
    sample(out, "station_reports_kept", "", static_cast<double>(kept_));
    family(out, "station_reports_kept_oldest_age_seconds", "gauge",
           "How long reports have waited on the disk without a pause; 0 when none waits.");
    sample(out, "station_reports_kept_oldest_age_seconds", "",
           kept_since_ ? std::max(0.0, std::chrono::duration<double>(now - *kept_since_).count()) : 0.0);
    family(out, "station_db_up", "gauge", "1 when the database answered the last command, or the probe of a station with none for 15 s.");
    sample(out, "station_db_up", "", s.db_up ? 1 : 0);
    family(out, "station_db_last_success_timestamp_seconds", "gauge", "When the database last answered, in Unix time; 0 when never.");
    sample(out, "station_db_last_success_timestamp_seconds", "", s.last_db_success_seconds);

    family(out, "station_login_lockouts_total", "counter", "Times wrong passwords locked further attempts out.");
    sample(out, "station_login_lockouts_total", "", static_cast<double>(s.lockouts));
    family(out, "station_signed_in_role", "gauge", "1 for the role of the user signed in at the window; all 0 when nobody is.");
    // An empty role, or one that is not in kRoles, leaves every role at 0.
    for (std::string_view role : kRoles) sample(out, "station_signed_in_role", label("role", role), s.role == role ? 1 : 0);
    return out;
}

Result<void> write_textfile(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    const std::string next = path + ".new";
    // On any failure the temporary file is removed, and the message names the final path.
    auto cannot = [&](int error) {
        unlink(next.c_str());
        return fail("Cannot write the health file " + path + ": " + std::strerror(error));
    };
    // O_TRUNC drops anything left from an earlier failed write. O_NOFOLLOW refuses a symbolic link
    // at the temporary name.
    UniqueFd fd(open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return cannot(errno);
    // The exporter runs as an account of its own; the kiosk's umask (0077) would hide the file.
    if (fchmod(fd.get(), 0644) != 0) return cannot(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        // A write interrupted by a signal is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 makes no progress, so it is reported as ENOSPC rather than
        // looping.
        if (n <= 0) return cannot(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    // The rename stays within one folder, so the exporter sees either the old file or the whole
    // new one.
    if (rename(next.c_str(), path.c_str()) != 0) return cannot(errno);
    return {};
}

}  // namespace health
