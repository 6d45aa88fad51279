// station-box-driver as the system test's host drives it: a child process spoken to over its pipes,
// against the private database and the simulated cell (tester, printer and GPIO lines).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/errors.hpp"
#include "common/unique_fd.hpp"
#include "support/cell_sim.hpp"
#include "support/test_db.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The driver as a child process with the test's environment and the station settings under
// `config_home`: requests go to its standard input, answers come one JSON line each from its
// standard output; its standard error is the test's.
class Driver {
public:
    // Two pipes, both close-on-exec: the child gets only the ends that posix_spawn duplicates onto
    // its standard input and output, and the parent keeps the write end of the first as `to_` and
    // the read end of the second as `from_`.
    explicit Driver(const fs::path& config_home) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
        to_ = UniqueFd(in[1]);
        from_ = UniqueFd(out[0]);
        const UniqueFd child_in(in[0]), child_out(out[1]);

        // XDG_CONFIG_HOME comes first and names `config_home`; every other entry of the test's
        // environment follows unchanged, and any XDG_CONFIG_HOME it had is left out so the child
        // sees only one.
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + config_home.string()};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
        // `envp` points into the strings of `env`, so `env` must stay unchanged until posix_spawn
        // has returned.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // BOX_DRIVER names the driver program at build time; posix_spawn (not posix_spawnp) takes
        // it as a path, without a PATH search.
        std::string program = BOX_DRIVER;
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, child_in.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&files, child_out.get(), STDOUT_FILENO);
        // posix_spawn returns its error number instead of setting errno, hence strerror of the
        // result; the file actions are destroyed before the check so a throw leaves none behind.
        const int spawned = posix_spawn(&pid_, argv[0], &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) throw std::runtime_error(std::string("cannot start the driver: ") + std::strerror(spawned));
    }
    Driver(const Driver&) = delete;
    // finish() sets `pid_` to -1 once it has reaped the child, so after a test's own finish() this
    // does nothing; only a child still running after finish's 10 s is killed and then reaped.
    ~Driver() {
        if (pid_ > 0 && finish() < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The request goes out with its newline; the loop resends the rest after a partial write, as a
    // long request (the 2 MiB one in the first test) can take several writes. A write of 0 or an
    // error throws.
    void send(const std::string& request) {
        const std::string line = request + "\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t written = write(to_.get(), line.data() + at, line.size() - at);
            if (written <= 0) throw std::runtime_error("the driver does not take requests");
            at += static_cast<std::size_t>(written);
        }
    }

    // Whether a whole answer line arrives within `limit`.
    bool answers_within(std::chrono::milliseconds limit) {
        // `buffer_` may already hold a whole line from an earlier read, and then this returns true
        // at once without reading. The deadline is fixed here, and the time left is measured again
        // on each pass, so with a limit of 300 ms and nothing written poll waits about 300 ms and
        // the next pass returns false.
        const auto end = Clock::now() + limit;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{from_.get(), POLLIN, 0};
            // A poll that times out or is interrupted goes round again; the time-left check ends
            // the loop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(from_.get(), chunk, sizeof chunk);
            // A read of 0 means the driver closed its standard output, so no line can come.
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The next answer line, parsed.
    json answer() {
        // Only the first line is taken; bytes after its newline stay in `buffer_` for the next
        // call. A line that is not JSON makes json::parse throw.
        if (!answers_within(120s)) throw std::runtime_error("the driver gave no answer line");
        const auto end = buffer_.find('\n');
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line);
    }

    json ask(const std::string& request) {
        send(request);
        return answer();
    }

    // Closing the write end gives the driver the end of its input; that is how an endless `cycles
    // ... 0` is stopped.
    void close_input() { to_.reset(); }

    // Closes its input and waits up to 10 s for its exit: its status, -1 without.
    int finish() {
        close_input();
        for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    // -1 before the spawn and again once the child is reaped.
    pid_t pid_ = -1;
    UniqueFd to_, from_;
    // Bytes read from the driver but not yet handed out as lines.
    std::string buffer_;
};

// False for answers that are not objects, so arrays or strings are never searched for keys.
bool holds(const json& answer, const char* key) { return answer.is_object() && answer.contains(key); }

// A line about one cycle has one of these keys at its top level; the summary keeps its counts
// under "saves", so it ends the run of cycle lines.
bool is_cycle_line(const json& line) { return holds(line, "stored") || holds(line, "kept") || holds(line, "failed"); }

// The lines of a `cycles` request up to its summary, after those read already.
std::vector<json> cycles_lines(Driver& driver, std::vector<json> lines = {}) {
    // At least one line is read, and the first line that is not about a cycle (the summary) is
    // kept as the last; so the number of cycles is the size minus one. `lines` is taken by value
    // so a caller can pass lines it has already read.
    do lines.push_back(driver.answer());
    while (is_cycle_line(lines.back()));
    return lines;
}
std::vector<json> cycles_lines(Driver& driver, const std::string& request) {
    driver.send(request);
    return cycles_lines(driver);
}

// A trigger of the test that refuses every new report while it lasts: saves fail with the server
// still answering.
class RefusedReports {
public:
    // SQLSTATE '45000' makes every insert into report_table fail with this message, so the
    // driver's save is refused while the database still answers queries. The destructor drops the
    // trigger when the object leaves its scope.
    RefusedReports() {
        test_db::run("CREATE TRIGGER refuse_reports BEFORE INSERT ON report_table FOR EACH ROW "
                     "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    }
    RefusedReports(const RefusedReports&) = delete;
    ~RefusedReports() { test_db::run("DROP TRIGGER IF EXISTS refuse_reports"); }
};

class BoxDriver : public testing::Test {
protected:
    // One simulated cell serves the whole suite, with one program, PA-100, and a 150 ms test. The
    // settings are written to point the GPIO at the cell's simulated chip.
    static void SetUpTestSuite() {
        const std::vector<std::string> options{"--programs", "PA-100", "--test-ms", "150"};
        cell = std::make_unique<cell_sim::SimulatedCell>(options);
        test_settings::use_settings_with("[gpio]\nsimulated=" + cell->gpio().string() + "\n");
        // Two levels above the settings file is the folder the driver gets as XDG_CONFIG_HOME, so
        // that it finds the same settings.
        config_home = fs::path(test_station().settings.file().value().path()).parent_path().parent_path();
    }
    static void TearDownTestSuite() { cell.reset(); }

    void SetUp() override {
        // A refusing trigger left behind would make every save in this test fail, so it goes
        // before the database is reset.
        test_db::run("DROP TRIGGER IF EXISTS refuse_reports");
        test_db::reset_database();
        // The station's ports lead to the cell's tester and printer. The cycle setting starts
        // cycles by the input with pins 1 and 2, and the part row's PN7, FC3 and WO42 are what the
        // serial checks expect.
        test_db::run("UPDATE port_setting SET tavrin_port = '" + cell->tester().string() + "', printer_port = '" +
                     cell->printer().string() + "'");
        test_db::run("UPDATE cycle_setting SET cycle = 'true', cycle_pin = '1', rejection = '2'");
        test_db::run("UPDATE printer_setting SET print_size = 'Size 1', print_type = 'Data Matrix'");
        test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                     "VALUES ('PA-100', 'PN7', 'WO42', 'FC3', 'C1', 100, 'Data Matrix')");
        // The cell outlives each test, so forced verdicts, scripted replies and both input lines
        // are set back to their starting state here.
        cell->force_verdicts({});
        cell->script_replies({});
        cell->set_input(cell_sim::cycle_start_line, false);
        cell->set_input(cell_sim::rejection_bin_line, false);
    }

    static std::size_t tests_run() {
        std::size_t n = 0;
        // The raw string holds a literal backslash-r backslash-n, which is the form compared
        // against each entry of `tester_lines()`.
        for (const auto& line : cell->tester_lines()) n += line == R"(:KEY TEST\r\n)";
        return n;
    }

    static inline std::unique_ptr<cell_sim::SimulatedCell> cell;
    static inline fs::path config_home;
};

}  // namespace

// A request that is not understood is answered with why, and the driver takes the next; the end of
// its input ends it.
TEST_F(BoxDriver, ARequestThatIsNotUnderstoodGetsItsErrorAndTheNextIsTaken) {
    // With cycles not started by the input, the last case gets its setting error instead of
    // waiting.
    test_db::run("UPDATE cycle_setting SET cycle = 'false'");
    const std::string usage_cycles =
        "usage: cycles PREFIX SECONDS [PART] (PREFIX: 1 to 32 letters and digits; SECONDS: a whole number, 0 until "
        "the input closes)";
    const struct {
        std::string request, error;
    } cases[] = {
        {"", "An empty request: expected invoke, cycle, cycles, polls or verify"},
        {" \t", "An empty request: expected invoke, cycle, cycles, polls or verify"},
        {"frobnicate now", "Unknown request \"frobnicate\": expected invoke, cycle, cycles, polls or verify"},
        {"invoke", "usage: invoke COMMAND [JSON-ARGS]"},
        {"invoke no_such_command {}", bridge::errors::not_found("no_such_command")},
        {"invoke get_part_details {}", bridge::errors::missing_key("get_part_details", "partName")},
        {R"(invoke get_part_details {"partName": )",
         "The arguments are not valid JSON at byte 14: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
        {"cycle", "usage: cycle PART"},
        {"polls 0 5", "usage: polls MS SECONDS (MS: 1 or more)"},
        {"polls 3", "usage: polls MS SECONDS (MS: 1 or more)"},
        {"cycles P", usage_cycles},
        {"cycles P-1 2", usage_cycles},
        {"cycles P 2.5", usage_cycles},
        {"verify P Q-1", "Not a prefix of cycles' serials: \"Q-1\""},
        {std::string(2 << 20, 'x'), "A request longer than 1048576 bytes"},
        // A cycle by the input needs the setting that starts cycles by the input.
        {"cycle PA-100", "The cycle setting does not start cycles by the input (its first value is \"false\")"},
    };
    Driver driver(config_home);
    for (const auto& c : cases) {
        // Only the first 60 characters go into the trace, so the 2 MiB request does not flood the
        // output.
        SCOPED_TRACE(c.request.substr(0, 60));
        const json answer = driver.ask(c.request);
        ASSERT_TRUE(holds(answer, "error")) << answer;
        EXPECT_EQ(answer["error"], c.error);
    }
    // A trailing carriage return does not stop the request from being understood.
    EXPECT_EQ(driver.ask("invoke get_part_names\r"), json({{"ok", json::array({"PA-100"})}}));
    EXPECT_EQ(driver.ask("invoke get_part_details {\"partName\": \"PA-100\"}"),
              json({{"ok", {{"cable_id", "C1"}, {"wo", "WO42"}, {"fc", "FC3"}, {"part_no", "PN7"}}}}));
    // Errors do not end the driver; the end of its input does, with status 0.
    EXPECT_EQ(driver.finish(), 0);
}

// A PASS and a FAIL started by the cycle-start input: the page's commands in its order, the label
// of the PASS, the FAIL taken by the rejection bin, their reports and counts.
TEST_F(BoxDriver, CyclesStartedByTheInputStoreWhatTheRunPageStores) {
    const std::vector<std::string> setup{"get_saved_ports", "connect_tavrin", "get_cycle_setting",
                                         "get_printer_setting", "get_logged_user", "write_to_port",
                                         "get_part_details", "write_and_read", "get_or_insert_test_result_count"};
    // Each cycle's expected steps come after the same setup commands.
    auto steps_with = [&](std::vector<std::string> cycle) {
        cycle.insert(cycle.begin(), setup.begin(), setup.end());
        return json(cycle);
    };
    Driver driver(config_home);

    cell->force_verdicts({"PASS"});
    driver.send("cycle PA-100");
    // 300 ms of silence shows the cycle waits for the cycle-start input.
    EXPECT_FALSE(driver.answers_within(300ms)) << "the cycle began before its input";
    cell->set_input(cell_sim::cycle_start_line, true);
    json pass = driver.answer();
    cell->set_input(cell_sim::cycle_start_line, false);
    ASSERT_FALSE(holds(pass, "error")) << pass;
    EXPECT_EQ(pass["verdict"], "PASS");
    EXPECT_EQ(pass["steps"], steps_with({"gpio", "load_existing_files", "write_and_read", "printcode", "write_to_port",
                                         "save_report_to_db", "write_to_port", "update_test_result_count",
                                         "get_or_insert_test_result_count"}));
    EXPECT_EQ(pass["failures"], json::array());
    EXPECT_EQ(pass["label"], json({{"ok", nullptr}}));
    EXPECT_EQ(pass["save"], "stored");
    EXPECT_EQ(pass["counts"], json({{"pass", 1}, {"fail", 0}}));
    // Part number, FC, WO, dd-mm-yyyy and six digits; the label carries it.
    const std::string serial = pass["serial"];
    // 10 characters of part number, FC and WO ("PN7FC3WO42"), then 10 of dd-mm-yyyy, then 6
    // digits: 26 in all.
    ASSERT_EQ(serial.size(), 10u + 10 + 6) << serial;
    EXPECT_TRUE(serial.starts_with("PN7FC3WO42")) << serial;
    // After the 10-character prefix the day takes offsets 10 and 11, so the date's dashes sit at
    // offsets 12 and 15.
    EXPECT_EQ(serial.substr(12, 1) + serial.substr(15, 1), "--") << serial;
    ASSERT_TRUE(cell_sim::wait_for([] { return fs::exists(cell->label_png(1)); }));
    EXPECT_EQ(cell_sim::decode_label(cell->label_png(1)).content, serial);

    // The reply names the verdict twice: the first "TestItem:" with two digits after it counts. The
    // program's load and listing come first, in their usual shape.
    cell->script_replies({"reply", "reply", R"("STEP 1 OK\r\nTestItem:5 TestItem:01 TestItem:10\r\n")"});
    driver.send("cycle PA-100");
    cell->set_input(cell_sim::cycle_start_line, true);
    // The second test must have reached the tester before the silence is checked; otherwise the
    // 300 ms could pass before the FAIL exists.
    ASSERT_TRUE(cell_sim::wait_for([&] { return tests_run() == 2; }));
    EXPECT_FALSE(driver.answers_within(300ms)) << "the FAIL was cleared without the rejection bin";
    cell->set_input(cell_sim::rejection_bin_line, true);
    json failed = driver.answer();
    ASSERT_FALSE(holds(failed, "error")) << failed;
    EXPECT_EQ(failed["verdict"], "FAIL");
    EXPECT_EQ(failed["steps"], steps_with({"gpio", "load_existing_files", "write_and_read", "gpio", "save_report_to_db",
                                           "update_test_result_count", "get_or_insert_test_result_count",
                                           "write_to_port"}));
    EXPECT_EQ(failed["failures"], json::array());
    EXPECT_EQ(failed["serial"], "");
    EXPECT_EQ(failed["label"], nullptr);
    EXPECT_EQ(failed["save"], "stored");
    EXPECT_EQ(failed["counts"], json({{"pass", 1}, {"fail", 1}}));
    // The FAIL printed no label, so only the PASS's label program is there.
    EXPECT_EQ(cell->label_programs().size(), 1u);

    const auto rows = test_db::rows(
        "SELECT part_no, wo, fc, result, error, res_data, serial, approved_by FROM report_table ORDER BY id");
    const std::string pass_reply = pass["reply"], fail_reply = failed["reply"];
    // The part name goes in part_no, res_data is the reply in parentheses followed by the verdict,
    // and the FAIL row has no serial and "rejection bin" as its approver.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"PA-100", "WO42", "FC3", "PASS", "PASS", "(" + pass_reply + ") PASS", serial, ""},
                        {"PA-100", "WO42", "FC3", "FAIL", "FAIL", "(" + fail_reply + ") FAIL", "", "rejection bin"}}));
    EXPECT_EQ(driver.finish(), 0);
}

// `cycles` says for each report what the station confirmed: stored, or kept on disk while the
// database refuses it; `verify` stores the kept ones and finds every report once and whole, and
// tells a doubled or changed row.
TEST_F(BoxDriver, CyclesSayWhatEachSaveConfirmedAndVerifyFindsEachReportOnceAndWhole) {
    Driver driver(config_home);
    const auto serials_of = [](const std::vector<json>& lines, const char* outcome) {
        json serials = json::array();
        for (const json& line : lines)
            if (holds(line, outcome)) serials.push_back(line[outcome]);
        return serials;
    };
    // Serials count from 1, zero-padded to six digits: numbered("P", 2) gives P-000001 and
    // P-000002.
    const auto numbered = [](const std::string& prefix, std::size_t count) {
        json serials = json::array();
        for (std::size_t n = 1; n <= count; ++n) {
            const std::string digits = std::to_string(n);
            serials.push_back(prefix + "-" + std::string(6 - digits.size(), '0') + digits);
        }
        return serials;
    };

    // Cycles for 2 seconds; however many ran, the line count minus the summary gives `p`.
    const std::vector<json> stored = cycles_lines(driver, "cycles P 2");
    const std::size_t p = stored.size() - 1;
    ASSERT_GE(p, 1u);
    EXPECT_EQ(serials_of(stored, "stored"), numbered("P", p));
    EXPECT_EQ(stored.back(), json({{"cycles", p}, {"saves", {{"stored", p}, {"kept", 0}, {"failed", 0}}},
                                   {"tester_errors", 0}, {"count_errors", 0}}));

    std::vector<json> kept;
    {
        RefusedReports refused;
        // The trigger lives only for this block, so only the K cycles meet a refusing database.
        kept = cycles_lines(driver, "cycles K 1 PA-100");
    }
    const std::size_t k = kept.size() - 1;
    ASSERT_GE(k, 1u);
    EXPECT_EQ(serials_of(kept, "kept"), numbered("K", k));
    EXPECT_EQ(kept.back(), json({{"cycles", k}, {"saves", {{"stored", 0}, {"kept", k}, {"failed", 0}}},
                                 {"tester_errors", 0}, {"count_errors", 0}}));
    const json counts = driver.ask(R"(invoke get_or_insert_test_result_count {"partName": "PA-100"})");
    // Kept reports still count, so the pass and fail counts together equal every cycle so far.
    EXPECT_EQ(counts["ok"]["pass"].get<std::size_t>() + counts["ok"]["fail"].get<std::size_t>(), p + k) << counts;

    json every = numbered("P", p);
    for (const json& serial : serials_of(kept, "kept")) every.push_back(serial);
    // verify stores the kept reports first, so none remain kept and every serial is found once.
    EXPECT_EQ(driver.ask("verify"), json({{"reports", p + k}, {"still_kept", 0}, {"serials", every},
                                          {"doubled", json::array()}, {"partial", json::array()}}));

    // A row stored twice, and a row whose test data was cut short.
    const std::string columns = "part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial, "
                                "approved_by, station";
    // A copy of P-000001's row, and a K-000001 whose res_data is cut to its first 5 characters.
    test_db::run("INSERT INTO report_table (" + columns + ") SELECT " + columns +
                 " FROM report_table WHERE serial = 'P-000001'");
    test_db::run("UPDATE report_table SET res_data = LEFT(res_data, 5) WHERE serial = 'K-000001'");
    // A doubled row is listed twice among the serials, its copy at the end.
    every.push_back("P-000001");
    const json checked = driver.ask("verify");
    EXPECT_EQ(checked["serials"], every);
    EXPECT_EQ(checked["doubled"], json::array({"P-000001"}));
    EXPECT_EQ(checked["partial"], json::array({"K-000001"}));
    // With a prefix, only K's serials are checked, so P's doubled row is not reported.
    const json only_k = driver.ask("verify K");
    EXPECT_EQ(only_k["serials"], numbered("K", k));
    EXPECT_EQ(only_k["doubled"], json::array());
    EXPECT_EQ(only_k["partial"], json::array({"K-000001"}));
    EXPECT_EQ(driver.finish(), 0);
}

// Cycles without an end run until the driver's input closes, and still end with their summary.
TEST_F(BoxDriver, CyclesWithoutAnEndRunUntilTheInputCloses) {
    Driver driver(config_home);
    driver.send("cycles Z 0");
    // One line is read before the input closes, so at least one cycle has run.
    std::vector<json> lines{driver.answer()};
    EXPECT_EQ(lines[0], json({{"stored", "Z-000001"}}));
    driver.close_input();
    // The line already read is passed in so that it is counted in the summary's total.
    lines = cycles_lines(driver, lines);
    const std::size_t n = lines.size() - 1;
    EXPECT_EQ(lines.back(), json({{"cycles", n}, {"saves", {{"stored", n}, {"kept", 0}, {"failed", 0}}},
                                  {"tester_errors", 0}, {"count_errors", 0}}));
    EXPECT_EQ(driver.finish(), 0);
}
