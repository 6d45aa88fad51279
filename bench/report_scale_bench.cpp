// The station's two long lists at scale.
//
// - fetch_report_entries and fetch_part_name_entries at 10k, 100k and 1M rows: the time until
//   station-invoke has written the whole JSON answer, and that process's peak memory (its maximum
//   resident set, as /usr/bin/time reports it). `answer_mb` is the size of the JSON text.
// - The report page at 200k and 1M rows in the real window shell: the time from opening the page
//   until its first rows are painted, how many table rows the page holds, how long a jump to the
//   end takes until the last report is read and painted, and the peak memory of the station's
//   process and of the web view's process.
//
// It empties, fills and finally empties report_table and part_name_add of the database that the
// settings file under $XDG_CONFIG_HOME names, so it refuses to run without XDG_CONFIG_HOME. Run it
// against a private server, under a display:
//   tools/private-db start /tmp/scale-db 3481 build/tools/station-db/station-db
//   XDG_CONFIG_HOME=/tmp/scale-db/config xvfb-run -a build/bench/report_scale_bench
//   tools/private-db stop /tmp/scale-db
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_script.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "db/database.hpp"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::cerr << "report_scale_bench: " << why << "\n";
    std::exit(1);
}

db::Connection connect() {
    auto conn = db::get_db_connection();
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

void empty_both_tables() {
    auto conn = connect();
    empty(conn, "report_table");
    empty(conn, "part_name_add");
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Report row `i` as the run page stores one: a day holds 2000 cycles, every tenth fails.
struct Report {
    std::string part_no, date, time, shift, op_name, wo, fc, result, res_data;
};
Report report_row(std::size_t i) {
    const std::size_t day = i / 2000, second = (i * 37) % 86400;
    const std::string part = "CABLE-ASSY-" + std::to_string(1000 + i % 40);
    const std::string result = i % 10 == 9 ? "FAIL" : "PASS";
    return {part,
            two(1 + day % 28) + "-" + two(1 + day / 28 % 12) + "-" + std::to_string(2026 + day / 336),
            two(static_cast<int>(second / 3600)) + ":" + two(static_cast<int>(second / 60 % 60)) + ":" +
                two(static_cast<int>(second % 60)),
            std::string(1, "ABC"[i % 3]),
            "operator" + std::to_string(i % 7),
            "WO-" + std::to_string(4400 + i % 97),
            "FC-" + std::to_string(i % 13),
            result,
            "(TEST START " + part + "\r\nSTEP 1 OK\r\nSTEP 2 OK\r\nSTEP 3 OK\r\nTestItem:" +
                (result == "PASS" ? "10" : "01") + "\r\nRESULT:" + result + "\r\n) " + result};
}

std::string sql_text(const std::string& text) { return "'" + text + "'"; }  // the rows hold no quotes

// Brings `table` to exactly `rows` rows (row i is always the same), in multi-row INSERTs.
void fill(const std::string& table, const std::string& columns, std::size_t rows,
          const std::function<std::string(std::size_t)>& values) {
    auto conn = connect();
    std::size_t have = count_rows(conn, table);
    if (have > rows) {
        empty(conn, table);
        have = 0;
    }
    const std::size_t batch = 2000;
    for (std::size_t first = have; first < rows; first += batch) {
        std::string sql = "INSERT INTO " + table + " (" + columns + ") VALUES ";
        for (std::size_t i = first; i < std::min(rows, first + batch); ++i)
            sql += (i == first ? "(" : ",(") + values(i) + ")";
        run(conn, sql);
    }
}

void fill_reports(std::size_t rows) {
    fill("report_table", "part_no, date, time, shift, op_name, wo, fc, result, res_data, error", rows,
         [](std::size_t i) {
             Report r = report_row(i);
             return sql_text(r.part_no) + "," + sql_text(r.date) + "," + sql_text(r.time) + "," + sql_text(r.shift) + "," +
                    sql_text(r.op_name) + "," + sql_text(r.wo) + "," + sql_text(r.fc) + "," + sql_text(r.result) + "," +
                    sql_text(r.res_data) + "," + sql_text(r.result);
         });
}

void fill_part_names(std::size_t rows) {
    fill("part_name_add", "tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type", rows,
         [](std::size_t i) {
             const std::string n = std::to_string(i);
             return sql_text("TAVRIN-PROGRAM-" + n) + "," + sql_text("PN-" + n) + "," + sql_text("WO-" + n) + "," +
                    sql_text("FC-" + std::to_string(i % 13)) + "," + sql_text("CBL-" + n) + "," +
                    std::to_string(100 + i % 900) + "," + sql_text(i % 2 ? "Barcode" : "QR Code");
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
    ReportWindow() : dispatcher_(bridge::command_table(), workers_), shell_(dispatcher_, {.fullscreen = false}) {}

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
    nlohmann::json shown, steps;
    double scroll_ms = 0;
    for (auto _ : state) {
        window.open("index.html");  // a page without a table, so no earlier table counts
        window.wait_for("location.pathname.endsWith('index.html') && document.readyState === 'complete'");

        const auto start = Clock::now();
        window.open("report.html");
        window.wait_for("location.pathname.endsWith('report.html') && " + std::string(kEndsFilled));
        window.eval(kPainted);
        state.SetIterationTime(seconds_since(start));

        shown = window.eval(kShownEnds);
        if (shown["first"] != expected_cells(0)) die("the first row shown is not the first report: " + shown.dump());

        // Scrolling: 200 steps of seven rows, each with the page's own scroll handling and layout.
        steps = window.eval(kScrollSteps);

        // Jump to the end as a flick would; the last report must be painted.
        const auto jump = Clock::now();
        window.eval("const body = document.getElementById('reportTableBody'); body.scrollTop = body.scrollHeight;"
                    "body.dispatchEvent(new Event('scroll'));");
        window.wait_for(kEndsFilled);
        window.eval(kPainted);
        scroll_ms = seconds_since(jump) * 1000;
        nlohmann::json end = window.eval(kShownEnds);
        if (end["last"] != expected_cells(rows - 1)) die("the end does not show the last report: " + end.dump());
    }
    state.counters["table_rows"] = shown["rows"].get<double>();
    state.counters["jump_to_end_ms"] = scroll_ms;
    state.counters["scroll_step_ms"] = steps["mean"].get<double>();
    state.counters["scroll_step_max_ms"] = steps["max"].get<double>();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    state.counters["station_peak_mb"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    state.counters["web_peak_mb"] = web_process_peak_mb();
}

}  // namespace

BENCHMARK(fetch_report_entries)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_part_name_entries)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(report_page)->Arg(200'000)->Arg(1'000'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("XDG_CONFIG_HOME"))
        die("set XDG_CONFIG_HOME to the folder of a private database's settings: this bench empties two tables");
    benchmark::Initialize(&argc, argv);
    empty_both_tables();  // while it runs, the tables hold only this bench's rows
    benchmark::RunSpecifiedBenchmarks();
    empty_both_tables();
    benchmark::Shutdown();
    return 0;
}
