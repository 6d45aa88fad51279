// The station's long lists at scale.
//
// - fetch_report_entries and fetch_part_name_entries at 10k, 100k and 1M rows: the time until
//   station-invoke has written the whole JSON answer, and that process's peak memory (its maximum
//   resident set, as /usr/bin/time reports it). `answer_mb` is the size of the JSON text.
// - report_search at 1M and 10M reports: the report page's commands, through the dispatcher as
//   the page calls them (handler, database and JSON): the summary of every report, the first and
//   the last block, a filter by part and day with its first block, the lookup of a label, and the
//   filters' choices (every part and operator).
// - The report page at 200k, 1M and 10M rows in the real window shell: the time from opening the
//   page until its first rows are painted, how many table rows the page holds, a step of
//   scrolling, how long a jump to the end takes until the last report is read and painted, a
//   filter by part and day until its count and first rows are painted, a scanned label until its
//   row is marked in view and the report open, and the peak memory of the station's process and
//   of the web view's process.
//
// Each benchmark brings report_table (or part_name_add) of the database that the settings file
// under $XDG_CONFIG_HOME names to its size, adding the missing rows (row i is always the same) or
// emptying it first when it holds more, and leaves the rows there: a second run of the same size
// starts at once. Ten million reports take the server about half an hour to make, so give each
// size a database of its own (a settings file each) and keep it. It refuses to run without
// XDG_CONFIG_HOME. Run it against a private server, under a display, niced on a shared machine:
//   tools/private-db start /tmp/scale-db 3481 build/tools/station-db/station-db
//   XDG_CONFIG_HOME=/tmp/scale-db/config nice xvfb-run -a build/bench/report_scale_bench
//       --benchmark_filter='report_(search|page)/1000000/'     (on the same line)
//   tools/private-db stop /tmp/scale-db
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_script.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "db/database.hpp"
#include "reports/report_blocks.hpp"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::cerr << "report_scale_bench: " << why << "\n";
    std::exit(1);
}

// The station this benchmark measures, as station-invoke builds it: from the environment.
bridge::StationContext& station() {
    static bridge::StationContext context(bridge::StationPlaces::from_environment());
    return context;
}

db::Connection connect() {
    auto conn = station().database.connect();
    if (!conn) die(conn.error());
    return std::move(*conn);
}

void run(db::Connection& conn, const std::string& sql) {
    auto done = conn.execute(sql);
    if (!done) die(done.error() + "\n  in: " + sql.substr(0, 200));
}

std::size_t count_rows(db::Connection& conn, const std::string& table) {
    auto row = conn.query_first("SELECT COUNT(*) FROM " + table);
    if (!row || !*row) die("cannot count " + table);
    return std::stoul((*row)->text(0).value());
}

// In pieces: one statement for a million rows would outlast the connection's read timeout.
void empty(db::Connection& conn, const std::string& table) {
    while (true) {
        auto deleted = conn.execute("DELETE FROM " + table + " LIMIT 50000");
        if (!deleted) die(deleted.error());
        if (*deleted == 0) return;
    }
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Report row `i` as the run page stores one: a day holds 2000 cycles, every tenth fails.
struct Report {
    std::string part_no, date, time, shift, op_name, wo, fc, result, res_data, serial;
};
Report report_row(std::size_t i) {
    const std::size_t day = i / 2000, second = (i * 37) % 86400;
    const std::string part = "CABLE-ASSY-" + std::to_string(1000 + i % 40);
    const std::string result = i % 10 == 9 ? "FAIL" : "PASS";
    const std::string year = std::to_string(2026 + day / 336), month = two(static_cast<int>(1 + day / 28 % 12)),
                      mday = two(static_cast<int>(1 + day % 28));
    const std::string fc = "FC-" + std::to_string(i % 13), wo = "WO-" + std::to_string(4400 + i % 97);
    return {part,
            year + "-" + month + "-" + mday,
            two(static_cast<int>(second / 3600)) + ":" + two(static_cast<int>(second / 60 % 60)) + ":" +
                two(static_cast<int>(second % 60)),
            std::string(1, "ABC"[i % 3]),
            "operator" + std::to_string(i % 7),
            wo,
            fc,
            result,
            "(TEST START " + part + "\r\nSTEP 1 OK\r\nSTEP 2 OK\r\nSTEP 3 OK\r\nTestItem:" +
                (result == "PASS" ? "10" : "01") + "\r\nRESULT:" + result + "\r\n) " + result,
            part + fc + wo + mday + "-" + month + "-" + year + std::to_string(100000 + i % 900000)};
}

std::string sql_text(const std::string& text) { return "'" + text + "'"; }  // the rows hold no quotes

// Brings `table` to exactly `rows` rows (row i is always the same): `insert(first, end)` adds the
// rows [first, end).
void fill(const std::string& table, std::size_t rows, std::size_t batch,
          const std::function<std::string(std::size_t, std::size_t)>& insert) {
    auto conn = connect();
    std::size_t have = count_rows(conn, table);
    if (have > rows) {
        empty(conn, table);
        if (table == "report_table") empty(conn, "report_blocks");
        have = 0;
    }
    for (std::size_t first = have; first < rows; first += batch) run(conn, insert(first, std::min(rows, first + batch)));
}

// The reports [first, end), made by the server itself (MariaDB's seq_A_to_B tables count for it):
// the same texts as report_row, a thousand times faster than sending them.
std::string insert_reports(std::size_t first, std::size_t end) {
    return "INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial) "
           "SELECT p, d, t, ELT(1 + seq % 3, 'A', 'B', 'C'), CONCAT('operator', seq % 7), w, f, r, "
           "CONCAT('(TEST START ', p, '\\r\\nSTEP 1 OK\\r\\nSTEP 2 OK\\r\\nSTEP 3 OK\\r\\nTestItem:', "
           "IF(r = 'PASS', '10', '01'), '\\r\\nRESULT:', r, '\\r\\n) ', r), r, "
           "CONCAT(p, f, w, SUBSTR(d, 9, 2), '-', SUBSTR(d, 6, 2), '-', SUBSTR(d, 1, 4), 100000 + seq % 900000) "
           "FROM (SELECT seq, CONCAT('CABLE-ASSY-', 1000 + seq % 40) p, "
           "CONCAT(2026 + seq DIV 2000 DIV 336, '-', LPAD(1 + seq DIV 2000 DIV 28 % 12, 2, '0'), '-', "
           "LPAD(1 + seq DIV 2000 % 28, 2, '0')) d, "
           "CONCAT(LPAD(seq * 37 % 86400 DIV 3600, 2, '0'), ':', LPAD(seq * 37 % 86400 DIV 60 % 60, 2, '0'), ':', "
           "LPAD(seq * 37 % 60, 2, '0')) t, CONCAT('WO-', 4400 + seq % 97) w, CONCAT('FC-', seq % 13) f, "
           "IF(seq % 10 = 9, 'FAIL', 'PASS') r FROM seq_" + std::to_string(first) + "_to_" + std::to_string(end - 1) +
           ") s";
}

void fill_reports(std::size_t rows) {
    // In pieces that each end well within the connection's read timeout.
    fill("report_table", rows, 10000, insert_reports);
    // The station closes the report list's blocks as reports come in (and station-db migrate for
    // the reports it finds); for a table filled at once it is done here, outside the timings.
    auto conn = connect();
    const auto start = Clock::now();
    auto closed = reports::close_report_blocks(conn);
    if (!closed) die(closed.error());
    if (*closed) std::cerr << "closed " << *closed << " report blocks in " << seconds_since(start) << " s\n";
}

void fill_part_names(std::size_t rows) {
    fill("part_name_add", rows, 2000, [](std::size_t first, std::size_t end) {
        std::string sql =
            "INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) VALUES ";
        for (std::size_t i = first; i < end; ++i) {
            const std::string n = std::to_string(i);
            sql += std::string(i == first ? "(" : ",(") + sql_text("TAVRIN-PROGRAM-" + n) + "," + sql_text("PN-" + n) +
                   "," + sql_text("WO-" + n) + "," + sql_text("FC-" + std::to_string(i % 13)) + "," +
                   sql_text("CBL-" + n) + "," + std::to_string(100 + i % 900) + "," +
                   sql_text(i % 2 ? "Barcode" : "QR Code") + ")";
        }
        return sql;
    });
}

// ---- One command through station-invoke ----------------------------------------------------

struct InvokeRun {
    double seconds = 0;
    double peak_mb = 0;
    std::size_t answer_bytes = 0;
};

// Runs station-invoke COMMAND in its own process, reading its answer as it is written.
InvokeRun invoke_command(const char* command) {
    int out[2];
    if (pipe(out) != 0) die("pipe failed");
    const auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(STATION_INVOKE, STATION_INVOKE, command, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    InvokeRun result;
    char buffer[1 << 16];
    char first = 0;
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        if (result.answer_bytes == 0) first = buffer[0];
        result.answer_bytes += static_cast<std::size_t>(got);
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    result.seconds = seconds_since(start);
    result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || first != '[')
        die(std::string(command) + " did not answer with a list");
    return result;
}

void measure_command(benchmark::State& state, const char* command, void (*fill_rows)(std::size_t)) {
    fill_rows(static_cast<std::size_t>(state.range(0)));
    InvokeRun last;
    double peak = 0;
    for (auto _ : state) {
        last = invoke_command(command);
        peak = std::max(peak, last.peak_mb);
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_mb"] = peak;
    state.counters["answer_mb"] = static_cast<double>(last.answer_bytes) / 1e6;
}

void fetch_report_entries(benchmark::State& state) { measure_command(state, "fetch_report_entries", fill_reports); }
void fetch_part_name_entries(benchmark::State& state) {
    measure_command(state, "fetch_part_name_entries", fill_part_names);
}

// ---- The report page in the real window shell ---------------------------------------------

// Peak resident memory in MiB of a process, from /proc/PID/status (VmHWM).
double peak_mb_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The largest peak among the web view's processes, the children of this one.
double web_process_peak_mb() {
    double peak = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state_code;
        pid_t parent = 0;
        if (!(stat >> pid >> comm >> state_code >> parent) || parent != getpid()) continue;
        if (comm.find("WebKitWebProces") != std::string::npos) peak = std::max(peak, peak_mb_of(std::stoi(pid)));
    }
    return peak;
}

// Before the page got lean, a million reports took many minutes to show.
constexpr auto kPatience = std::chrono::minutes(30);

class ReportWindow {
public:
    ReportWindow() : dispatcher_(bridge::command_table(), station(), workers_), shell_(dispatcher_, {.fullscreen = false}) {}

    // Loads a page and returns once the web view has finished loading it; a script sent during
    // the change of page may go to the page being left and never be answered.
    void open(const std::string& page) {
        shell_.open(page);
        pump_until([this] { return !webkit_web_view_is_loading(shell_.view()); }, "loading " + page);
    }

    // Runs `js` as the body of an async function in the page and returns its JSON value.
    nlohmann::json eval(const std::string& js) {
        auto answer = page_script::run(shell_.view(), js, [&](const std::function<bool()>& done) { pump_until(done, js); });
        if (!answer) die("script error: " + answer.error() + "\n  in: " + js);
        return nlohmann::json::parse(*answer);
    }

    void wait_for(const std::string& condition) {
        const auto deadline = Clock::now() + kPatience;
        while (!eval("return !!(" + condition + ");").get<bool>()) {
            if (Clock::now() > deadline) die("timed out waiting for " + condition);
            g_main_context_iteration(nullptr, FALSE);
        }
    }

private:
    static void pump_until(const std::function<bool()>& done, const std::string& what) {
        const auto deadline = Clock::now() + kPatience;
        while (!done()) {
            if (Clock::now() > deadline) die("the web view did not finish within 30 minutes: " + what);
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
    }

    TaskPool workers_{2};
    bridge::Dispatcher dispatcher_;
    bridge::WindowShell shell_;
};

ReportWindow& report_window() {
    static bool displayed = gtk_init_check(nullptr, nullptr);
    if (!displayed) die("no display: run it under Xvfb (xvfb-run -a ...)");
    static ReportWindow window;
    return window;
}

// The data cells of the first and of the last table row the page holds.
constexpr const char* kShownEnds = R"JS(
    const rows = [...document.querySelectorAll('#reportTableBody tr')].filter((r) => r.cells.length === 10);
    const cells = (r) => r ? [...r.cells].map((c) => c.textContent) : [];
    return { rows: rows.length, first: cells(rows[0]), last: cells(rows[rows.length - 1]) };)JS";

// The time the page takes for one step of scrolling: its scroll handler and the layout after it.
constexpr const char* kScrollSteps = R"JS(
    const body = document.getElementById('reportTableBody');
    const steps = [];
    for (let i = 0; i < 200; i += 1) {
        const start = performance.now();
        body.scrollTop += 7 * 52;
        body.dispatchEvent(new Event('scroll'));
        body.getBoundingClientRect();
        steps.push(performance.now() - start);
    }
    return { mean: steps.reduce((a, b) => a + b, 0) / steps.length, max: Math.max(...steps) };)JS";

// The first and the last row the page holds show their reports (rows whose block is still being
// read are empty).
constexpr const char* kEndsFilled = R"JS((() => {
    const rows = [...document.querySelectorAll('#reportTableBody tr')].filter((r) => r.cells.length === 10);
    return rows.length > 0 && rows[0].cells[0].textContent !== '' && rows[rows.length - 1].cells[0].textContent !== '';
})())JS";

constexpr const char* kPainted = "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";

nlohmann::json expected_cells(std::size_t i) {
    Report r = report_row(i);
    return {r.part_no, r.date, r.time, r.shift, r.op_name, r.wo, r.fc, r.result, r.res_data, r.result};
}

void report_page(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    fill_reports(rows);
    ReportWindow& window = report_window();
    nlohmann::json shown;
    // Each figure is the median of the iterations: other work on a shared machine moves single ones.
    std::map<std::string, std::vector<double>> ms;
    for (auto _ : state) {
        window.open("index.html");  // a page without a table, so no earlier table counts
        window.wait_for("location.pathname.endsWith('index.html') && document.readyState === 'complete'");

        const auto start = Clock::now();
        window.open("report.html");
        window.wait_for("location.pathname.endsWith('report.html') && " + std::string(kEndsFilled));
        window.eval(kPainted);
        state.SetIterationTime(seconds_since(start));
        ms["first_rows_ms"].push_back(seconds_since(start) * 1000);

        shown = window.eval(kShownEnds);
        if (shown["first"] != expected_cells(0)) die("the first row shown is not the first report: " + shown.dump());

        // Scrolling: 200 steps of seven rows, each with the page's own scroll handling and layout.
        nlohmann::json steps = window.eval(kScrollSteps);
        ms["scroll_step_ms"].push_back(steps["mean"].get<double>());
        ms["scroll_step_max_ms"].push_back(steps["max"].get<double>());

        // Jump to the end as a flick would; the last report must be painted.
        const auto jump = Clock::now();
        window.eval("const body = document.getElementById('reportTableBody'); body.scrollTop = body.scrollHeight;"
                    "body.dispatchEvent(new Event('scroll'));");
        window.wait_for(kEndsFilled);
        window.eval(kPainted);
        ms["jump_to_end_ms"].push_back(seconds_since(jump) * 1000);
        nlohmann::json end = window.eval(kShownEnds);
        if (end["last"] != expected_cells(rows - 1)) die("the end does not show the last report: " + end.dump());

        // A part on one day, chosen as on the page (once the part list has its choices), until the
        // count line and the first of the day's reports of that part are painted.
        const std::size_t middle = rows / 2, first_of_day = middle / 2000 * 2000 + middle % 40;
        const Report day = report_row(middle);
        window.wait_for("$('#filterPart option').length > 1");
        const auto filtered = Clock::now();
        window.eval("$('#filterFrom, #filterTo').val('" + day.date + "'); $('#filterPart').val('" + day.part_no +
                    "').trigger('change');");
        window.wait_for("$('#reportCount').text().startsWith('50 reports') && " + std::string(kEndsFilled));
        window.eval(kPainted);
        ms["part_day_ms"].push_back(seconds_since(filtered) * 1000);
        nlohmann::json first = window.eval(kShownEnds);
        if (first["first"] != expected_cells(first_of_day)) die("the part's day starts elsewhere: " + first.dump());

        // A scanned label among every report: its keys and Enter, until its row is marked in view
        // and the report is open.
        window.eval("$('#filterClear').click();");
        window.wait_for("$('#reportCount').text().startsWith('" + std::to_string(rows).substr(0, 1) + "') && " +
                        std::string(kEndsFilled));
        const std::size_t scanned = rows * 3 / 4;
        const auto scan = Clock::now();
        window.eval("for (const key of [...'" + report_row(scanned).serial +
                    "', 'Enter']) window.dispatchEvent(new KeyboardEvent('keydown', { key }));");
        window.wait_for("$('#reportDetail').is(':visible') && $('#reportTableBody tr.found').length === 1 && " +
                        std::string(kEndsFilled));
        window.eval(kPainted);
        ms["label_lookup_ms"].push_back(seconds_since(scan) * 1000);
        if (window.eval("return $('#reportTableBody tr.found td').eq(2).text();") != report_row(scanned).time)
            die("the label found another report");
    }
    state.counters["table_rows"] = shown["rows"].get<double>();
    for (auto& [name, values] : ms) {
        std::sort(values.begin(), values.end());
        state.counters[name] = values[values.size() / 2];
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    state.counters["station_peak_mb"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    state.counters["web_peak_mb"] = web_process_peak_mb();
}

// ---- The report page's commands -------------------------------------------------------------

// Runs one command through the dispatcher, as the page's call reaches it, and times it.
struct Timed {
    nlohmann::ordered_json value;
    double ms;
};
Timed timed_call(const bridge::Dispatcher& dispatcher, const std::string& command, nlohmann::ordered_json args) {
    std::promise<Result<bridge::Json>> answer;
    const auto start = Clock::now();
    dispatcher.dispatch(command, std::move(args), [&](Result<bridge::Json> r) { answer.set_value(std::move(r)); });
    Result<bridge::Json> result = answer.get_future().get();
    const double ms = seconds_since(start) * 1000;
    if (!result) die(command + ": " + result.error());
    return {std::move(*result), ms};
}

// A summary's starts as the page reads them: [id, n] stands for n blocks from id on.
std::vector<std::int64_t> starts_of(const nlohmann::ordered_json& summary) {
    std::vector<std::int64_t> starts;
    const std::int64_t step = summary["block_size"];
    for (const auto& start : summary["starts"]) {
        if (!start.is_array()) starts.push_back(start);
        else
            for (std::int64_t i = 0; i < start[1].get<std::int64_t>(); ++i) starts.push_back(start[0].get<std::int64_t>() + i * step);
    }
    return starts;
}

nlohmann::ordered_json block_args(const nlohmann::ordered_json& summary, std::size_t block, nlohmann::ordered_json filter) {
    const std::vector<std::int64_t> starts = starts_of(summary);
    filter["fromId"] = starts[block];
    filter["toId"] = block + 1 < starts.size() ? starts[block + 1] : summary["last_id"].get<std::int64_t>() + 1;
    filter["count"] = summary["block_size"];
    return filter;
}

void report_search(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    fill_reports(rows);
    TaskPool workers{2};
    bridge::Dispatcher dispatcher(bridge::command_table(), station(), workers);
    const Report middle = report_row(rows / 2), label = report_row(rows * 3 / 4);
    const nlohmann::ordered_json part_day{{"partNo", middle.part_no}, {"from", middle.date}, {"to", middle.date}};
    std::map<std::string, double> ms;
    for (auto _ : state) {
        // Every report: the summary, then the first block and the last.
        Timed all = timed_call(dispatcher, "summarize_reports", nlohmann::ordered_json::object());
        if (all.value["count"] != rows) die("the summary counts " + all.value["count"].dump() + " reports");
        Timed first = timed_call(dispatcher, "fetch_report_block", block_args(all.value, 0, nlohmann::ordered_json::object()));
        Timed last = timed_call(dispatcher, "fetch_report_block",
                                block_args(all.value, starts_of(all.value).size() - 1, nlohmann::ordered_json::object()));
        if (last.value.back()["serial"] != report_row(rows - 1).serial) die("the last block ends elsewhere");
        // A part on one day: its summary and first block.
        Timed day = timed_call(dispatcher, "summarize_reports", part_day);
        Timed day_first = timed_call(dispatcher, "fetch_report_block", block_args(day.value, 0, part_day));
        if (day.value["count"] != 50 || day_first.value.size() != 50) die("a part's day holds " + day.value["count"].dump());
        // A scanned label: its report and place.
        Timed found = timed_call(dispatcher, "find_report_by_serial", {{"serial", label.serial}});
        if (found.value.size() != 1 || found.value[0]["position"] != rows * 3 / 4) die("the label is elsewhere: " + found.value.dump());
        // The filters' choices, which the page asks for as it opens.
        Timed choices = timed_call(dispatcher, "report_filter_choices", nlohmann::ordered_json::object());
        if (choices.value["parts"].empty()) die("no part to choose");
        state.SetIterationTime((all.ms + first.ms) / 1000);
        ms = {{"summary_ms", all.ms},           {"first_block_ms", first.ms},  {"last_block_ms", last.ms},
              {"part_day_ms", day.ms + day_first.ms}, {"label_lookup_ms", found.ms}, {"choices_ms", choices.ms}};
    }
    for (const auto& [name, value] : ms) state.counters[name] = value;
}

}  // namespace

BENCHMARK(fetch_report_entries)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_part_name_entries)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(report_search)->Arg(1'000'000)->Arg(10'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(report_page)->Arg(200'000)->Arg(1'000'000)->Arg(10'000'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("XDG_CONFIG_HOME"))
        die("set XDG_CONFIG_HOME to the folder of a private database's settings: this bench fills two of its tables");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
