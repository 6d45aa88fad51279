// Fault drills on the run page, on the real window against the private database and the simulated
// cell: the database server stopped mid-shift and started again, the tester's pseudo-terminal
// closed in the middle of an exchange, the printer's port missing. In each the window keeps
// running (no stall beyond the exchange limits), the process stays up and the next cycle after
// the fault is stored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings_file.hpp"
#include "db/database.hpp"
#include "support/cell_sim.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The tester ends a reply after 2000 ms at most; a synchronous exchange holds the window that
// long. Anything beyond it, with a margin for a loaded machine, is a freeze.
constexpr double stall_limit_ms = 2000 + 1000;

// Points `link` at `target`, replacing it in one step (a port name whose device changes).
void point(const fs::path& link, const fs::path& target) {
    const fs::path temporary = link.string() + ".new";
    fs::remove(temporary);
    fs::create_symlink(target, temporary);
    fs::rename(temporary, link);
}

// The longest time, from construction on, that the window's event loop (this process) and the
// page's own timers (the web process) went without running. A synchronous command holds the
// event loop for its whole duration, so these are the freezes an operator would see.
class StallWatch {
public:
    explicit StallWatch(PageHarness& page) : page_(page), last_(Clock::now()) {
        page_.eval(R"JS(window.__worstGap = 0; let last = performance.now();
                       setInterval(() => { const now = performance.now();
                                           __worstGap = Math.max(__worstGap, now - last); last = now; }, 5);)JS");
        source_ = g_timeout_add(5, &StallWatch::beat, this);
    }
    ~StallWatch() { g_source_remove(source_); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void expect_no_freeze() {
        beat(this);
        const double page_worst = page_.eval("return __worstGap;").get<double>();
        EXPECT_LT(window_worst_ms_, stall_limit_ms) << "the window's event loop stalled";
        EXPECT_LT(page_worst, stall_limit_ms) << "the page's timers stalled";
        std::cout << "longest stall: window " << window_worst_ms_ << " ms, page " << page_worst << " ms\n";
    }

private:
    static gboolean beat(gpointer self) {
        auto* watch = static_cast<StallWatch*>(self);
        const auto now = Clock::now();
        watch->window_worst_ms_ = std::max(watch->window_worst_ms_,
                                           std::chrono::duration<double, std::milli>(now - watch->last_).count());
        watch->last_ = now;
        return G_SOURCE_CONTINUE;
    }

    PageHarness& page_;
    Clock::time_point last_;
    double window_worst_ms_ = 0;
    guint source_ = 0;
};

// The test run's database server stopped, for a drill; it is started again, with the command line
// it had, by end() or at the latest when the object goes away. `idle` runs while waiting, so that
// the window keeps running.
class DatabaseOutage {
public:
    explicit DatabaseOutage(std::function<void()> idle) : idle_(std::move(idle)) {
        auto settings = test_station().settings.file();
        if (!settings) throw std::runtime_error(settings.error());
        const std::string port_argument = "--port=" + settings->get("database", "port").value_or("?");
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::vector<std::string> arguments = command_line(entry.path());
            if (std::find(arguments.begin(), arguments.end(), port_argument) == arguments.end()) continue;
            if (cell_sim::read_file(entry.path() / "comm") != "mariadbd\n") continue;
            pid_ = std::stoi(entry.path().filename());
            arguments_ = std::move(arguments);
            program_ = fs::read_symlink(entry.path() / "exe");
            break;
        }
        if (pid_ <= 0) throw std::runtime_error("no database server listens with " + port_argument);
        kill(pid_, SIGTERM);
        if (!wait([this] { return kill(pid_, 0) != 0; }, 60s)) throw std::runtime_error("the database server did not stop");
    }
    ~DatabaseOutage() {
        try {
            end();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    DatabaseOutage(const DatabaseOutage&) = delete;
    DatabaseOutage& operator=(const DatabaseOutage&) = delete;

    void end() {
        if (pid_ <= 0) return;
        pid_ = -1;
        std::vector<char*> argv;
        for (auto& argument : arguments_) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);  // nothing of ours, ctest's pipes least of all
        pid_t server = -1;
        const int started = posix_spawn(&server, program_.c_str(), &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (started != 0) throw std::runtime_error("the database server could not be started again");
        if (!wait([] { return test_station().database.connect().has_value(); }, 60s))
            throw std::runtime_error("the database server did not answer after its restart");
    }

private:
    static std::vector<std::string> command_line(const fs::path& process) {
        std::vector<std::string> arguments;
        const std::string text = cell_sim::read_file(process / "cmdline");
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            arguments.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return arguments;
    }
    bool wait(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            idle_();
        }
        return true;
    }

    std::function<void()> idle_;
    pid_t pid_ = -1;
    std::vector<std::string> arguments_;
    fs::path program_;
};

}  // namespace

class FaultDrills : public CellPageSuite {
protected:
    static void SetUpTestSuite() {
        start_cell({"--programs", "PARTA", "--pass-rate", "1", "--test-ms", "150", "--gap-ms", "50"});
        ports = std::make_unique<cell_sim::TempDir>("fault-drill-ports");
    }
    static void TearDownTestSuite() {
        CellPageSuite::TearDownTestSuite();
        ports.reset();
    }
    inline static std::unique_ptr<cell_sim::TempDir> ports;

    // The station reaches the tester through this name, which a drill can point at another device.
    static fs::path tester_port() { return ports->path() / "tester"; }

    // Ada, an Admin, on the run page with PARTA selected; rejection by password.
    void SetUp() override {
        point(tester_port(), cell->tester());
        set_up_station(false, tester_port());
        test_db::run("UPDATE rejection_setting SET password = 'true', rejection_bin = 'false'");
        test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                     "VALUES ('PARTA', 'P1', 'W3', 'F2', 'C9', 100, 'Data Matrix')");
        page->open("index.html");
        invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
        invoke("login_update", {{"username", "ada"}, {"role", "Admin"}});
        open_run_page(1);
        select_part("PARTA");
    }

    // Starts a cycle with the Start button and waits for its PASS verdict and the scan field's focus.
    static void start_passing_cycle() {
        page->eval("$('#startCycleBtn').click();");
        ASSERT_TRUE(page->wait_for("$('#testLog .log-pass').length === 1 && document.activeElement.id === 'scannedSerial'", 10s))
            << "no PASS verdict";
    }

    static std::string generated_serial() { return page->eval("return $('#serialNo').val();"); }

    // After a matched label: Start is enabled again for the same part.
    static bool ready_for_next_cycle() {
        return page->wait_for("!$('#startCycleBtn').prop('disabled') && $('#testLog').children().length === 0", 10s);
    }

    // Keeps the window running until `condition` holds (true) or `limit` has passed (false).
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            page->pump(10ms);
        }
        return true;
    }

    static int labels_printed() { return static_cast<int>(cell->label_programs().size()); }
    // The code on label `n` as the scanner reads it, once cell-sim has drawn it.
    static std::string label_code(int n) {
        if (!until([n] { return fs::exists(cell->label_png(n)); })) return "";
        return cell_sim::decode_label(cell->label_png(n)).content;
    }

    static Rows results() { return test_db::rows("SELECT result FROM report_table ORDER BY id"); }

    static bool console_mentions(const std::string& text) {
        for (const auto& line : page->console())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(FaultDrills, TheDatabaseStoppedMidShiftFailsTheSaveVisiblyAndKeepsTheReportUntilItsRestart) {
    StallWatch watch(*page);
    {
        DatabaseOutage outage([] { page->pump(20ms); });
        start_passing_cycle();
        scan(generated_serial());
        EXPECT_TRUE(page->wait_for("$('.error-message').text() === 'Failed to save report.'", 10s));
        EXPECT_TRUE(ready_for_next_cycle()) << "the page did not go on after the failed save";
        outage.end();
    }
    const int label = labels_printed() + 1;
    start_passing_cycle();
    scan(label_code(label));
    // The report of the cycle during the outage was kept and is stored with this cycle's.
    ASSERT_TRUE(wait_reports(2));
    EXPECT_EQ(results(), (Rows{{"PASS"}, {"PASS"}}));
    EXPECT_TRUE(page->wait_for("$('#passCount').text() === '1'"));  // the raise during the outage is not kept
    EXPECT_TRUE(ready_for_next_cycle());
    EXPECT_EQ(page->current_page(), "run_page.html");
    watch.expect_no_freeze();
}

TEST_F(FaultDrills, TheTesterGoneMidExchangeEndsTheCycleForRejectionAndTheNextCycleRuns) {
    // A tester whose test runs long enough to be cut off in the middle of its reply.
    cell_sim::SimulatedCell doomed({"--programs", "PARTA", "--pass-rate", "1", "--test-ms", "1500", "--gap-ms", "100"});
    point(tester_port(), doomed.tester());
    StallWatch watch(*page);

    // The exchange holds the window, so another thread pulls the plug 300 ms into the test.
    std::atomic<bool> pulled = false;
    std::thread plug([&] {
        cell_sim::wait_for([&] { return doomed.tester_log().find(":KEY TEST") != std::string::npos; }, 10s);
        std::this_thread::sleep_for(300ms);
        doomed.stop();
        pulled = true;
    });
    page->eval("$('#startCycleBtn').click();");
    until([&] { return pulled.load(); }, 15s);
    plug.join();
    ASSERT_TRUE(page->wait_for("window.__stationTestConsole.some((l) => l.includes('Failed to read from port'))", 10s))
        << "the broken exchange was not reported";
    EXPECT_EQ(page->eval("return [$('#testLog').children().length, $('#startCycleBtn').prop('disabled'),"
                         " $('#rejectBtn').prop('disabled')];"),
              json({0, true, false}))
        << "the cycle should wait for a rejection";

    // The tester is back: the cycle is rejected and the next one runs and is stored.
    point(tester_port(), cell->tester());
    page->eval("$('#rejectBtn').click();");
    enter_password("adminpw");
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(page->wait_for("!$('#partName').prop('disabled')", 10s));
    select_part("PARTA");
    start_passing_cycle();
    scan(generated_serial());
    ASSERT_TRUE(wait_reports(2));
    EXPECT_EQ(results(), (Rows{{"FAIL"}, {"PASS"}}));
    EXPECT_EQ(page->current_page(), "run_page.html");
    watch.expect_no_freeze();
}

TEST_F(FaultDrills, AMissingPrinterPortOnlyLosesTheLabelAndThePrinterBackPrintsAgain) {
    const int labels_before = labels_printed();
    test_db::run("UPDATE port_setting SET printer_port = '" + (ports->path() / "no-printer").string() + "'");
    StallWatch watch(*page);

    start_passing_cycle();
    EXPECT_TRUE(page->wait_for("window.__stationTestConsole.some((l) => l.includes('Failed to open printer port'))"));
    scan(generated_serial());
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(ready_for_next_cycle());
    EXPECT_EQ(labels_printed(), labels_before);

    test_db::run("UPDATE port_setting SET printer_port = '" + cell->printer().string() + "'");
    start_passing_cycle();
    scan(label_code(labels_before + 1));
    ASSERT_TRUE(wait_reports(2));
    EXPECT_EQ(results(), (Rows{{"PASS"}, {"PASS"}}));
    EXPECT_EQ(page->current_page(), "run_page.html");
    watch.expect_no_freeze();
}

// The database stopped while the login page is shown: the right password cannot be checked, and
// the page says the database is away, not that the password is wrong. Back, it signs in.
TEST_F(FaultDrills, WithTheDatabaseStoppedTheLoginPageNamesTheDatabaseNotThePassword) {
    page->open("index.html");
    const std::string tap = "$('#login-msg').text(''); $('#username').val('ada'); $('#password').val('adminpw'); "
                            "$('#loginButton').click();";
    {
        DatabaseOutage outage([] { page->pump(20ms); });
        page->eval(tap);
        ASSERT_TRUE(page->wait_for("$('#login-msg').text() !== ''", 60s)) << "the login gave no answer";
        const std::string message = page->eval("return $('#login-msg').text();").get<std::string>();
        EXPECT_NE(message.find("database"), std::string::npos) << message;
        EXPECT_EQ(message.find("Invalid"), std::string::npos) << message;
        EXPECT_EQ(page->current_page(), "index.html");
        outage.end();
    }
    page->eval(tap);
    EXPECT_TRUE(until([] { return page->current_page() == "dashboard.html"; }, 30s)) << "no login after the restart";
}
