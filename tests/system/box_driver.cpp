// station-box-driver: the station's commands driven from one long-lived process, for the system
// test that runs the station's package in a virtual machine. Everything in the guest is slow, so
// the world is built once, as station-invoke builds it (settings, database, kept reports, GPIO
// lines, serial ports), and kept for the whole run: the GPIO lines stay claimed, as in the window.
// When the settings name node_exporter's textfile folder ([health] textfile_folder), the driver
// writes the station's health file there every 2 s, as the window does every 5 s.
//
// Requests come one a line on standard input; each gets exactly one JSON line on standard output,
// written at once (`cycles` alone writes several). The commands' progress lines go to standard
// error instead, so standard output carries nothing but answers. A request that is unknown or
// does not parse is answered {"error": "..."} and the next one is read. End of input ends the
// program (exit status 0). A line ends with "\n" ("\r\n" is taken too) and holds at most 1 MiB.
//
//   invoke COMMAND [JSON-ARGS]
//       One command through the dispatcher, as station-invoke runs it (the arguments default to
//       {}): {"ok": RESULT} or {"error": "text"}.
//
//   cycle PART
//       (PART: the rest of the line.)
//       One test cycle of PART started by the cycle-start input, with the commands the run page
//       sends, in its order. Setup, as the page's start-up and part pick: get_saved_ports,
//       connect_tavrin, get_cycle_setting, get_printer_setting, get_logged_user, write_to_port
//       "KEY EXIT", get_part_details, write_and_read ":SAVE:FILELOAD PART", get_or_insert_test_
//       result_count. The cycle setting must start cycles by the input (its first value "true").
//       Then gpio (the cycle-start pin, every 10 ms until high), load_existing_files (the tester
//       must list PART), write_and_read ":KEY TEST" and the verdict. A PASS: printcode, the label
//       taken as scanned, write_to_port "KEY EXIT", save_report_to_db (PASS, the label's serial),
//       write_to_port ":KEY EXIT", update_test_result_count pass_, get_or_insert_test_result_count.
//       Anything else (FAIL, UNKNOWN, no verdict, a test that could not run) waits for the
//       rejection bin as the page does: gpio (the bin's pin until high), save_report_to_db (FAIL,
//       approved by "rejection bin"), update_test_result_count fail_, get_or_insert_test_result_
//       count, write_to_port ":KEY EXIT". The bin stands in for every rejection, whatever the
//       rejection setting. The driver never lowers an input: an input left high is taken at once
//       by the next wait. A failed command is recorded and the cycle goes on, as on the page. The
//       report's date, time (a 24-hour clock) and shift are the verdict's. The answer:
//         {"verdict": "PASS" | "FAIL" | "UNKNOWN" | null,
//          "ended": "why there is no verdict"            (only with verdict null),
//          "reply": the tester's reply to ":KEY TEST" ("" without one),
//          "serial": the label's serial text ("" but for a PASS),
//          "label": {"ok": printcode's answer} | {"error": "..."} | null (no label but for a PASS),
//          "save": "stored" | "kept" (not stored, but in the kept-reports file) | {"error": "..."},
//          "counts": {"pass": N, "fail": M} as read after the count | {"error": "..."},
//          "steps": ["get_saved_ports", ...: every command sent, in order; "gpio" once a wait],
//          "failures": [{"command": "...", "error": "..."}, ...: the commands that failed]}
//       A cycle that cannot finish (settings that cannot be read, an input not high within
//       60 s) answers the same object as far as it got, with "error": "why" added.
//
//   cycles PREFIX SECONDS [PART]
//       Test cycles back to back without the inputs, for SECONDS seconds (0: until standard input
//       closes). PREFIX: 1 to 32 letters and digits; use a new one each time. PART (the rest of
//       the line): the part whose program the tester loads (once, first) and whose counter goes
//       up, else the first of get_part_names. Each cycle: write_and_read ":KEY TEST", then the
//       cycle's end as the page sends it (support/run_page_steps.hpp): save_report_to_db of the
//       report that cycles_report() below derives from its serial PREFIX-000001, PREFIX-000002,
//       ..., update_test_result_count (pass_ for a PASS, else fail_), get_or_insert_test_result_
//       count. Once its save returns, one line:
//         {"stored": "SERIAL"}                  the save answered success
//         {"kept": "SERIAL"}                    it failed, and the kept-reports file holds the report
//         {"failed": "SERIAL", "error": "..."}  neither
//       The request ends with the one line that has none of those three keys: the summary
//         {"cycles": N, "saves": {"stored": N, "kept": N, "failed": N}, "tester_errors": N,
//          "count_errors": N}
//       (the ":KEY TEST" exchanges and the counts that failed), or {"error": "..."} when it could
//       not start.
//
//   polls MS SECONDS
//       The run page's input polls in the background: gpio (the cycle-start input, pin "1") every
//       MS ms for SECONDS seconds while the next requests run; a new polls ends the one before.
//       Answers at once: {"polling": SECONDS}.
//
//   verify [PREFIX...]
//       Stores the kept reports first (count_report_entries stores them ahead of its count), then
//       reads every stored report (fetch_report_block) and checks each whose serial has the form
//       PREFIX-NNNNNN (of the PREFIXes named, else of any) against cycles_report():
//         {"reports": every stored report, counted,
//          "still_kept": reports left in the kept-reports file,
//          "serials": [the serial of each such report, in the order stored],
//          "doubled": [serials stored more than once],
//          "partial": [serials whose report differs from what cycles saved]}
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/health_writer.hpp"
#include "bridge/json_text.hpp"
#include "common/diagnostics.hpp"
#include "common/settings_file.hpp"
#include "common/task_pool.hpp"
#include "common/unique_fd.hpp"
#include "reports/report_record.hpp"
#include "support/run_page_steps.hpp"

namespace {

using bridge::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every wait has an end: a command's answer, an input going high.
constexpr auto kCommandLimit = 60s;
constexpr auto kInputLimit = 60s;
constexpr auto kPollEvery = 10ms;  // the run page's input polling
constexpr std::size_t kLineLimit = 1 << 20;

constexpr std::string_view kBinApproval = "rejection bin";

std::string seconds_text(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

// ---- The station -------------------------------------------------------------------------------

// The station's world and its dispatcher, built once. The context outlives the workers.
class Station {
public:
    Station()
        : context(bridge::StationPlaces::from_environment()),
          workers_(2),
          dispatcher_(bridge::command_table(), context, workers_) {
        // The health file, as the window writes it, when the settings name node_exporter's folder.
        if (health_.enabled())
            health_writes_ = std::jthread([this](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    health_.write();
                    for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
                }
            });
    }

    // One command's answer, or its error; an answer later than kCommandLimit is an error.
    Result<Json> call(std::string_view command, Json args) {
        auto answered = std::make_shared<std::promise<Result<Json>>>();
        auto answer = answered->get_future();
        dispatcher_.dispatch(command, std::move(args),
                             [answered](Result<Json> result) { answered->set_value(std::move(result)); });
        if (answer.wait_for(kCommandLimit) != std::future_status::ready)
            return fail(std::string(command) + " did not answer within " + seconds_text(kCommandLimit));
        return answer.get();
    }

    // The run page's input polls: the cycle-start input read every `every` for `how_long`, in the
    // background while other requests run. A new start ends the polls before it.
    void poll_inputs(std::chrono::milliseconds every, std::chrono::seconds how_long) {
        poller_ = {};
        poller_ = std::jthread([this, every, how_long](std::stop_token stop) {
            const auto end = std::chrono::steady_clock::now() + how_long;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
                call("gpio", Json{{"cd", "G12R"}, {"ip", "127.0.0.1"}, {"pin", "1"}});
                std::this_thread::sleep_for(every);
            }
        });
    }

    bridge::StationContext context;

private:
    TaskPool workers_;
    bridge::Dispatcher dispatcher_;
    bridge::HealthWriter health_{context, workers_};
    std::jthread poller_;         // these last: they end before what they call
    std::jthread health_writes_;  // every 2 s
};

// The commands of one cycle, recorded in order with their failures.
class Steps {
public:
    explicit Steps(Station& station) : station_(station) {}

    Result<Json> run(std::string_view command, Json args = Json::object()) {
        note(command);
        auto answer = station_.call(command, std::move(args));
        if (!answer) failed(command, answer.error());
        return answer;
    }
    void note(std::string_view command) { names_.push_back(std::string(command)); }
    void failed(std::string_view command, const std::string& error) {
        failures_.push_back({{"command", std::string(command)}, {"error", error}});
    }

    Station& station() { return station_; }
    const Json& names() const { return names_; }
    const Json& failures() const { return failures_; }

private:
    Station& station_;
    Json names_ = Json::array(), failures_ = Json::array();
};

Json error_of(const std::string& text) { return {{"error", text}}; }

// A value as JavaScript's String() writes it, for the texts the page tests with includes(): a
// string as it is, anything else as its JSON text.
std::string text_of(const Json& value) {
    return value.is_string() ? value.get<std::string>() : bridge::json_text(value);
}

// A text member of an object answer ("" when there is none).
std::string member_text(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto member = object.find(key);
    return member == object.end() ? "" : text_of(*member);
}

// ---- The run page's rules ----------------------------------------------------------------------

// The verdict: the first "TestItem:" followed by two digits; "10" PASS, "01" FAIL, other digits
// UNKNOWN; none when the reply holds no such place.
std::optional<std::string> verdict_of(std::string_view reply) {
    constexpr std::string_view mark = "TestItem:";
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto at = reply.find(mark); at != std::string_view::npos; at = reply.find(mark, at + 1)) {
        const std::string_view digits = reply.substr(at + mark.size(), 2);
        if (digits.size() == 2 && digit(digits[0]) && digit(digits[1]))
            return digits == "10" ? "PASS" : digits == "01" ? "FAIL" : "UNKNOWN";
    }
    return std::nullopt;
}

// The cycle's log line, stored with its report.
std::string log_line(const std::string& reply, const std::string& verdict) { return "(" + reply + ") " + verdict; }

// Fixed shift boundaries: A 06-13, B 14-21, C 22-05.
std::string shift_for_hour(int hour) {
    if (hour >= 14 && hour <= 21) return "B";
    if (hour >= 6 && hour <= 13) return "A";
    return "C";
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A moment as the run page writes it: the report's date (yyyy-mm-dd), time of day (a 24-hour
// clock) and shift, and the label's date (dd-mm-yyyy).
struct Stamp {
    std::string date, time, shift, label_date;
};

Stamp stamp_of(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::string day = two_digits(local.tm_mday), month = two_digits(local.tm_mon + 1),
                      year = std::to_string(local.tm_year + 1900);
    return {year + "-" + month + "-" + day,
            two_digits(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" + two_digits(local.tm_sec),
            shift_for_hour(local.tm_hour), day + "-" + month + "-" + year};
}

// A label's serial number: 100000 to 999999, each equally likely.
std::string random_serial() { return std::to_string(100000 + randombytes_uniform(900000)); }

struct PartDetails {
    std::string part_no, wo, fc;
};

// The serial text a passed part's label carries: part number, FC, WO, the label's date and the
// six-digit serial, without separators.
std::string serial_text(const PartDetails& part, const Stamp& stamp, const std::string& serial) {
    return part.part_no + part.fc + part.wo + stamp.label_date + serial;
}

std::string tester_line(std::string_view text) { return std::string(text) + "\r\n"; }

// The line that loads a part's program on the tester; none for a name that holds a line break
// (it would end the line early and send the tester the rest as a line of its own).
std::optional<std::string> program_load_line(const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return tester_line(":SAVE:FILELOAD " + name);
}

// What the part field reads until a part is chosen: never a part to test.
constexpr std::string_view kNoPart = "Select Part Name";

// ---- Reports -----------------------------------------------------------------------------------

// save_report_to_db's arguments: each column the command takes, under its argument key.
Json save_arguments(const reports::Report& report) {
    Json args = Json::object();
    for (const reports::ReportColumn& c : reports::kReportColumns)
        if (!c.argument.empty()) args[std::string(c.argument)] = report.*c.member;
    return args;
}

// Whether the kept-reports file holds `report` (its key and station, which the save adds, not
// compared).
bool kept_holds(const std::string& path, const reports::Report& report) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const auto kept = Json::parse(line, nullptr, false);
        if (!kept.is_array() || kept.size() > reports::kReportColumns.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < kept.size() && same; ++i) {
            const reports::ReportColumn& c = reports::kReportColumns[i];
            if (c.member == &reports::Report::key || c.member == &reports::Report::station) continue;
            same = kept[i].is_string() && kept[i].get<std::string>() == report.*c.member;
        }
        if (same) return true;
    }
    return false;
}

std::size_t kept_count(const std::string& path) {
    std::ifstream file(path);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) count += !line.empty();
    return count;
}

// The outcome of a save: "stored", "kept", or its error.
Json save_outcome(const Result<Json>& saved, Station& station, const reports::Report& report) {
    if (saved) return "stored";
    if (kept_holds(station.context.kept_reports.path(), report)) return "kept";
    return error_of(saved.error());
}

// ---- Serials of `cycles` -----------------------------------------------------------------------

bool is_prefix(std::string_view text) {
    return !text.empty() && text.size() <= 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

struct CyclesSerial {
    std::string prefix;
    int number = 0;
};

// PREFIX-NNNNNN, or none. A label's serial text never has this form: its date's dashes come before
// ten digits.
std::optional<CyclesSerial> cycles_serial_of(std::string_view serial) {
    const auto dash = serial.find('-');
    if (dash == std::string_view::npos || serial.size() != dash + 7) return std::nullopt;
    const std::string_view prefix = serial.substr(0, dash), digits = serial.substr(dash + 1);
    if (!is_prefix(prefix) || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return CyclesSerial{std::string(prefix), std::stoi(std::string(digits))};
}

std::string cycles_serial(const std::string& prefix, int number) {
    const std::string digits = std::to_string(number);
    return prefix + "-" + std::string(6 - digits.size(), '0') + digits;
}

// The report `cycles` saves for serial PREFIX-N: every field made from the serial, so that a row
// that is not whole shows.
reports::Report cycles_report(const std::string& serial, int number) {
    const int hour = number % 24;
    const std::string result = number % 2 == 1 ? "PASS" : "FAIL";
    reports::Report r{serial + "-PN",
                      "2024-" + two_digits(1 + number % 12) + "-" + two_digits(1 + number % 28),
                      two_digits(hour) + ":" + two_digits(number % 60) + ":" + two_digits(number / 60 % 60),
                      shift_for_hour(hour),
                      "op-" + serial,
                      "WO-" + serial,
                      "FC-" + serial,
                      result,
                      log_line(std::string("TestItem:") + (result == "PASS" ? "10 " : "01 ") + serial, result),
                      result,
                      serial};
    if (result == "FAIL") r.approved_by = kBinApproval;
    return r;
}

// ---- Standard input and output -----------------------------------------------------------------

// The requests, one a line, read straight from standard input (so that `cycles` can tell whether
// it closed without taking a request away).
class Requests {
public:
    enum class Kind { line, too_long, end };
    struct Request {
        Kind kind;
        std::string text;
    };

    Request next() {
        bool too_long = false;
        while (true) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (too_long || line.size() > kLineLimit) return {Kind::too_long, {}};
                if (line.ends_with('\r')) line.pop_back();
                return {Kind::line, std::move(line)};
            }
            if (buffer_.size() > kLineLimit) {  // the rest of the line is dropped as it comes
                buffer_.clear();
                too_long = true;
            }
            if (closed_) {
                if (buffer_.empty() && !too_long) return {Kind::end, {}};
                buffer_.push_back('\n');  // a last line without its line end
                continue;
            }
            fill(-1);
        }
    }

    // True once standard input is closed; takes in what is there to read, never waits.
    bool closed() {
        fill(0);
        return closed_;
    }

private:
    // Reads what is there (waiting up to `wait_ms`, -1: until something comes).
    void fill(int wait_ms) {
        if (closed_) return;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return;
        char chunk[65536];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0)
            buffer_.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            closed_ = true;
    }

    std::string buffer_;
    bool closed_ = false;
};

// The answers: one JSON line each, written whole at once. False once the reader is gone.
class Answers {
public:
    explicit Answers(UniqueFd out) : out_(std::move(out)) {}

    bool send(const Json& answer) {
        const std::string line = bridge::json_text(answer) + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t written = write(out_.get(), rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

private:
    UniqueFd out_;
};

// ---- cycle -------------------------------------------------------------------------------------

// Polls the input `pin` as the run page does (a failed read counts as low) until it reads high.
Result<void> wait_for_input(Steps& steps, const std::string& pin, std::string_view which) {
    steps.note("gpio");
    const auto end = Clock::now() + kInputLimit;
    std::string last_error;
    while (true) {
        auto status = steps.station().call("gpio", {{"cd", "G12R"}, {"ip", "127.0.0.1"}, {"pin", pin}});
        if (status && status->is_array() && status->size() > 2 && (*status)[2] == true) return {};
        if (!status) last_error = status.error();
        if (Clock::now() >= end)
            return fail("The " + std::string(which) + " input (pin " + pin + ") did not read high within " +
                        seconds_text(kInputLimit) +
                        (last_error.empty() ? "" : "; its last read failed: " + last_error));
        std::this_thread::sleep_for(kPollEvery);
    }
}

// What the page reads before a cycle can start by the input.
struct CycleSetup {
    std::string port, cycle_pin, bin_pin, printer_size = "1", user;
    PartDetails part;
};

Result<CycleSetup> set_up_cycle(Steps& steps, const std::string& part_name) {
    CycleSetup setup;
    auto ports = steps.run("get_saved_ports");
    if (!ports) return fail("The tester's port cannot be read: " + ports.error());
    setup.port = member_text(*ports, "tavrin_port");
    (void)steps.run("connect_tavrin", {{"portName", setup.port}});
    auto cycle = steps.run("get_cycle_setting");
    if (!cycle) return fail("The cycle setting cannot be read: " + cycle.error());
    if (!cycle->is_array() || cycle->size() < 3)
        return fail("The cycle setting is not three values: " + bridge::json_text(*cycle));
    std::string starts_by_input = text_of((*cycle)[0]);
    std::transform(starts_by_input.begin(), starts_by_input.end(), starts_by_input.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (starts_by_input != "true")
        return fail("The cycle setting does not start cycles by the input (its first value is " +
                    bridge::json_text((*cycle)[0]) + ")");
    setup.cycle_pin = text_of((*cycle)[1]);
    setup.bin_pin = text_of((*cycle)[2]);
    if (auto printer = steps.run("get_printer_setting"); printer && printer->is_array() && !printer->empty())
        setup.printer_size = text_of((*printer)[0]);
    if (auto user = steps.run("get_logged_user"); user && user->is_array() && !user->empty())
        setup.user = text_of((*user)[0]);

    // The part picked: leave the tester's program, read the part, load its program, read its counts.
    (void)steps.run("write_to_port", {{"portName", setup.port}, {"message", tester_line("KEY EXIT")}});
    if (auto details = steps.run("get_part_details", {{"partName", part_name}}); details)
        setup.part = {member_text(*details, "part_no"), member_text(*details, "wo"), member_text(*details, "fc")};
    if (auto line = program_load_line(part_name))
        (void)steps.run("write_and_read", {{"portName", setup.port}, {"messageContent", *line}});
    else
        steps.failed("write_and_read",
                     "the part name holds a line break, not sent to the tester: " + bridge::json_text(part_name));
    (void)steps.run("get_or_insert_test_result_count", {{"partName", part_name}});
    return setup;
}

// The counts the cycle's end read back, or why not.
Json counts_of(const run_page::CycleEnd& end) { return end.counts ? *end.counts : error_of(end.counts.error()); }

// The test: its reply and verdict, or why there is none ("ended").
struct TestOutcome {
    std::optional<std::string> verdict;
    std::string reply, ended;
};

TestOutcome run_test(Steps& steps, const CycleSetup& setup, const std::string& part_name) {
    if (setup.port.empty() || part_name.empty() || part_name == kNoPart)
        return {std::nullopt, "", "Please select both a valid port and part name."};
    auto listing = steps.run("load_existing_files", {{"portName", setup.port}});
    if (!listing) return {std::nullopt, "", "load_existing_files: " + listing.error()};
    if (text_of(*listing).find(part_name) == std::string::npos)
        return {std::nullopt, "", "The tester does not hold the program " + part_name};
    auto reply = steps.run("write_and_read", {{"portName", setup.port}, {"messageContent", tester_line(":KEY TEST")}});
    if (!reply) return {std::nullopt, "", "write_and_read: " + reply.error()};
    TestOutcome outcome{verdict_of(text_of(*reply)), text_of(*reply), ""};
    if (!outcome.verdict) outcome.ended = "TestItem data not found!";
    return outcome;
}

Json run_cycle(Station& station, const std::string& part_name) {
    Steps steps(station);
    const auto call = [&steps](std::string_view command, Json args) { return steps.run(command, std::move(args)); };
    Json answer = {{"verdict", nullptr}};
    const auto finish = [&](std::optional<std::string> error = std::nullopt) {
        answer["steps"] = steps.names();
        answer["failures"] = steps.failures();
        if (error) answer["error"] = *error;
        return answer;
    };

    auto setup = set_up_cycle(steps, part_name);
    if (!setup) return finish(setup.error());
    if (auto started = wait_for_input(steps, setup->cycle_pin, "cycle-start"); !started) return finish(started.error());

    const TestOutcome test = run_test(steps, *setup, part_name);
    if (test.verdict)
        answer["verdict"] = *test.verdict;
    else
        answer["ended"] = test.ended;
    answer["reply"] = test.reply;
    // The report's stamp is its verdict's moment; without a verdict, the moment it is stored.
    std::optional<Stamp> stamp;
    if (test.verdict) stamp = stamp_of(std::chrono::system_clock::now());
    const std::string logged = test.verdict ? log_line(test.reply, *test.verdict) : "";

    const auto report_of = [&](const std::string& result, const std::string& serial) {
        const Stamp at = stamp.value_or(stamp_of(std::chrono::system_clock::now()));
        return reports::Report{
            part_name, at.date, at.time, at.shift, setup->user, setup->part.wo, setup->part.fc, result, logged, result,
            serial};
    };

    if (test.verdict == "PASS") {
        const std::string number = random_serial(), serial = serial_text(setup->part, *stamp, number);
        answer["serial"] = serial;
        auto printed = steps.run("printcode", {{"size", setup->printer_size},
                                               {"des", setup->part.part_no},
                                               {"qrdata", serial},
                                               {"datee", stamp->label_date},
                                               {"fc", setup->part.fc},
                                               {"wo", setup->part.wo},
                                               {"sno", number}});
        answer["label"] = printed ? Json{{"ok", *printed}} : error_of(printed.error());
        // The label is taken as scanned: leave the program and store the PASS report; the form is
        // cleared (":KEY EXIT") before the pass is counted.
        (void)steps.run("write_to_port", {{"portName", setup->port}, {"message", tester_line("KEY EXIT")}});
        const reports::Report report = report_of("PASS", serial);
        const auto end = run_page::end_cycle(call, part_name, save_arguments(report), true, [&](const Result<Json>& saved) {
            answer["save"] = save_outcome(saved, station, report);
            (void)steps.run("write_to_port", {{"portName", setup->port}, {"message", tester_line(":KEY EXIT")}});
        });
        answer["counts"] = counts_of(end);
        return finish();
    }

    answer["serial"] = "";
    answer["label"] = nullptr;
    if (auto rejected = wait_for_input(steps, setup->bin_pin, "rejection-bin"); !rejected)
        return finish(rejected.error());
    reports::Report report = report_of("FAIL", "");
    report.approved_by = kBinApproval;
    const auto end = run_page::end_cycle(call, part_name, save_arguments(report), false, [&](const Result<Json>& saved) {
        answer["save"] = save_outcome(saved, station, report);
    });
    answer["counts"] = counts_of(end);
    (void)steps.run("write_to_port", {{"portName", setup->port}, {"message", tester_line(":KEY EXIT")}});
    return finish();
}

// ---- cycles ------------------------------------------------------------------------------------

// Runs cycles until `limit` has passed (zero: until standard input closes) and says what each save
// confirmed as soon as it returns. False once the answers' reader is gone.
bool run_cycles(Station& station, Answers& answers, Requests& requests, const std::string& prefix,
                std::chrono::seconds limit, std::string part_name) {
    auto ports = station.call("get_saved_ports", Json::object());
    if (!ports) return answers.send(error_of("The tester's port cannot be read: " + ports.error()));
    const std::string port = member_text(*ports, "tavrin_port");
    if (part_name.empty()) {
        auto names = station.call("get_part_names", Json::object());
        if (!names) return answers.send(error_of("The part names cannot be read: " + names.error()));
        if (!names->is_array() || names->empty()) return answers.send(error_of("The station has no part"));
        part_name = text_of((*names)[0]);
    }
    if (auto line = program_load_line(part_name))
        (void)station.call("write_and_read", {{"portName", port}, {"messageContent", *line}});
    (void)station.call("get_or_insert_test_result_count", {{"partName", part_name}});

    const auto call = [&station](std::string_view command, Json args) { return station.call(command, std::move(args)); };
    const auto start = Clock::now();
    const auto go_on = [&] { return limit.count() == 0 ? !requests.closed() : Clock::now() - start < limit; };
    int cycles = 0, stored = 0, kept = 0, failed = 0, tester_errors = 0, count_errors = 0;
    for (int number = 1; number <= 999999 && go_on(); ++number) {
        auto reply = station.call("write_and_read", {{"portName", port}, {"messageContent", tester_line(":KEY TEST")}});
        tester_errors += !reply;
        const bool pass = reply && verdict_of(text_of(*reply)) == "PASS";
        const std::string serial = cycles_serial(prefix, number);
        const reports::Report report = cycles_report(serial, number);
        bool delivered = true;
        const auto end = run_page::end_cycle(call, part_name, save_arguments(report), pass, [&](const Result<Json>& saved) {
            ++cycles;
            Json line;
            if (saved) {
                line = {{"stored", serial}};
                ++stored;
            } else if (kept_holds(station.context.kept_reports.path(), report)) {
                line = {{"kept", serial}};
                ++kept;
            } else {
                line = {{"failed", serial}, {"error", saved.error()}};
                ++failed;
            }
            delivered = answers.send(line);
        });
        count_errors += !end.counts;
        if (!delivered) return false;
    }
    return answers.send({{"cycles", cycles},
                         {"saves", {{"stored", stored}, {"kept", kept}, {"failed", failed}}},
                         {"tester_errors", tester_errors},
                         {"count_errors", count_errors}});
}

// ---- verify ------------------------------------------------------------------------------------

// The name the station records with its reports.
std::string this_station_name(Station& station) {
    auto file = station.context.settings.file();
    return file ? station_name(*file) : "";
}

// Whether a stored report (as fetch_report_block writes it) is the whole report `cycles` saved.
bool is_whole(const Json& row, const CyclesSerial& serial, const std::string& station_name) {
    const reports::Report expected = cycles_report(cycles_serial(serial.prefix, serial.number), serial.number);
    for (const reports::ReportColumn& c : reports::kReportColumns) {
        if (!reaches(c, reports::Reach::stored)) continue;
        const std::string want = c.member == &reports::Report::station ? station_name : expected.*c.member;
        const auto value = row.find(std::string(c.name));
        if (value == row.end() || !value->is_string() || value->get<std::string>() != want) return false;
    }
    return true;
}

Json verify(Station& station, const std::vector<std::string>& prefixes) {
    // A report command stores the kept reports ahead of its own work.
    if (auto counted = station.call("count_report_entries", Json::object()); !counted)
        return error_of("The kept reports cannot be stored: " + counted.error());
    const std::size_t still_kept = kept_count(station.context.kept_reports.path());
    const std::string station_name = this_station_name(station);

    Json serials = Json::array(), doubled = Json::array(), partial = Json::array();
    std::map<std::string, int> seen;
    std::int64_t reports = 0, from_id = 0;
    constexpr std::int32_t kBlock = 1000;
    while (true) {
        auto block = station.call("fetch_report_block", {{"fromId", from_id}, {"toId", INT32_MAX}, {"count", kBlock}});
        if (!block) return error_of("The reports cannot be read: " + block.error());
        for (const Json& row : *block) {
            ++reports;
            if (row.is_object() && row.contains("id") && row["id"].is_number_integer())
                from_id = row["id"].get<std::int64_t>() + 1;
            const std::string text = member_text(row, "serial");
            const auto serial = cycles_serial_of(text);
            if (!serial ||
                (!prefixes.empty() && std::find(prefixes.begin(), prefixes.end(), serial->prefix) == prefixes.end()))
                continue;
            serials.push_back(text);
            if (++seen[text] == 2) doubled.push_back(text);
            if (!is_whole(row, *serial, station_name) &&
                std::find(partial.begin(), partial.end(), text) == partial.end())
                partial.push_back(text);
        }
        if (block->size() < static_cast<std::size_t>(kBlock) || from_id > INT32_MAX) break;
    }
    return {{"reports", reports},
            {"still_kept", still_kept},
            {"serials", serials},
            {"doubled", doubled},
            {"partial", partial}};
}

// ---- Requests ----------------------------------------------------------------------------------

// The first word of `text` (after blanks), and what follows it after its blanks.
std::pair<std::string, std::string> split_word(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    const auto end = std::min(text.find_first_of(" \t", start), text.size());
    const auto rest = text.find_first_not_of(" \t", end);
    return {std::string(text.substr(start, end - start)),
            rest == std::string_view::npos ? "" : std::string(text.substr(rest))};
}

Json invoke(Station& station, const std::string& rest) {
    auto [command, arguments] = split_word(rest);
    if (command.empty()) return error_of("usage: invoke COMMAND [JSON-ARGS]");
    Result<Json> args = arguments.empty() ? Json::object() : bridge::parse_arguments(arguments);
    if (!args) return error_of(args.error());
    auto answer = station.call(command, std::move(*args));
    return answer ? Json{{"ok", std::move(*answer)}} : error_of(answer.error());
}

// Answers one request line; false once the answers' reader is gone.
bool answer_request(Station& station, Answers& answers, Requests& requests, const std::string& line) {
    auto [verb, rest] = split_word(line);
    if (verb == "invoke") return answers.send(invoke(station, rest));
    if (verb == "cycle") {
        if (rest.empty()) return answers.send(error_of("usage: cycle PART"));
        return answers.send(run_cycle(station, rest));
    }
    if (verb == "cycles") {
        auto [prefix, after] = split_word(rest);
        auto [seconds, part] = split_word(after);
        const bool whole_seconds =
            !seconds.empty() && seconds.size() <= 7 &&
            std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!is_prefix(prefix) || !whole_seconds)
            return answers.send(
                error_of("usage: cycles PREFIX SECONDS [PART] (PREFIX: 1 to 32 letters and digits; "
                         "SECONDS: a whole number, 0 until the input closes)"));
        return run_cycles(station, answers, requests, prefix, std::chrono::seconds(std::stol(seconds)), part);
    }
    if (verb == "polls") {
        auto [every, after] = split_word(rest);
        auto [seconds, extra] = split_word(after);
        const auto count = [](const std::string& text) {
            return !text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!count(every) || !count(seconds) || !extra.empty() || std::stol(every) == 0)
            return answers.send(error_of("usage: polls MS SECONDS (MS: 1 or more)"));
        station.poll_inputs(std::chrono::milliseconds(std::stol(every)), std::chrono::seconds(std::stol(seconds)));
        return answers.send(Json{{"polling", std::stol(seconds)}});
    }
    if (verb == "verify") {
        std::vector<std::string> prefixes;
        for (std::string words = rest;;) {
            auto [word, after] = split_word(words);
            if (word.empty()) break;
            if (!is_prefix(word))
                return answers.send(error_of("Not a prefix of cycles' serials: " + bridge::json_text(word)));
            prefixes.push_back(word);
            words = after;
        }
        return answers.send(verify(station, prefixes));
    }
    if (verb.empty()) return answers.send(error_of("An empty request: expected invoke, cycle, cycles, polls or verify"));
    return answers.send(
        error_of("Unknown request " + bridge::json_text(verb) + ": expected invoke, cycle, cycles, polls or verify"));
}

}  // namespace

int main() {
    // The answers keep standard output to themselves: the commands' progress lines go to standard
    // error. A reader that goes away ends the program at its next answer.
    UniqueFd out(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!out || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        print_error_line("station-box-driver: cannot set standard output aside");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    fold_repeated_lines(std::chrono::seconds(1), std::chrono::seconds(10));  // the input polls, as in the window

    Answers answers(std::move(out));
    Requests requests;
    Station station;
    while (true) {
        const auto request = requests.next();
        if (request.kind == Requests::Kind::end) return 0;
        bool delivered = false;
        if (request.kind == Requests::Kind::too_long) {
            delivered = answers.send(error_of("A request longer than " + std::to_string(kLineLimit) + " bytes"));
        } else {
            try {
                delivered = answer_request(station, answers, requests, request.text);
            } catch (const std::exception& fault) {  // a fault of this program: the request still gets its answer
                delivered = answers.send(error_of(std::string("Internal fault: ") + fault.what()));
            }
        }
        if (!delivered) return 0;
    }
}
