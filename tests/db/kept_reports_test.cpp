// Reports kept on disk while the database is away, tried against what goes wrong on a real station:
// a full, read-only or missing folder, the station killed while it keeps or stores them, and two
// stations on one account keeping and storing at once. The station runs as station-invoke children,
// pointed either at a port where nothing listens (the database down) or at the private server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "reports/reports.hpp"
#include "reports/unsaved_reports.hpp"
#include "support/test_db.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using reports::Report;

namespace {

const std::string kKeptLine = "A report is kept in ";
const std::string kLostLine = "Report lost: ";

std::string read_file(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The station's name as a station records it with its reports: these stations' settings name none,
// so the host name.
std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The columns before the report's key (the test's and the serial), and those after it (who approved
// it and the station), as the kept-reports file writes them: `[before,"<key>",after]`.
std::string columns_before_key(const Report& r) {
    std::string text = nlohmann::json({r.part_no, r.date, r.time, r.shift, r.op_name, r.wo, r.fc, r.result,
                                       r.res_data, r.error, r.serial})
                           .dump();
    text.pop_back();  // the "]"
    return text;
}
std::string columns_after_key(const Report& r) {
    std::string text = nlohmann::json({r.approved_by, r.station}).dump();
    text[0] = ',';
    return text;
}

// A report's contents, without its key, as the kept-reports file and the journal write them; the
// key, which the station makes, stands between the serial and the approver in the file and the
// journal.
std::string json_line(const Report& r) { return columns_before_key(r) + columns_after_key(r); }

// A kept line, or a journal text, with the report keys taken out: what json_line gives.
std::string without_keys(std::string text) {
    const auto is_key_at = [&text](std::size_t at) {  // ,"<32 hexadecimal digits>" then , or ] at `at`
        return text.compare(at, 2, ",\"") == 0 && at + 36 <= text.size() && text[at + 34] == '"' &&
               (text[at + 35] == ']' || text[at + 35] == ',') &&
               text.substr(at + 2, 32).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (std::size_t at = 0; (at = text.find(",\"", at)) != std::string::npos;)
        if (is_key_at(at)) text.erase(at, 35);
        else ++at;
    return text;
}

// save_report_to_db's arguments for `r`.
std::string save_args(const Report& r) {
    return nlohmann::json({{"partNo", r.part_no}, {"date", r.date}, {"time", r.time}, {"shift", r.shift},
                           {"opName", r.op_name}, {"wo", r.wo}, {"fc", r.fc}, {"result", r.result},
                           {"resData", r.res_data}, {"error", r.error}, {"serial", r.serial}})
        .dump();
}

// The tester's reply of a report: mostly a line or two, sometimes tens of kilobytes (long enough
// for a write to be cut short by a full disk or a kill), with the characters JSON must escape.
std::string tester_reply(std::mt19937& random) {
    const std::size_t length = random() % 10 < 7 ? random() % 200 : random() % 60000;
    const std::string pieces[] = {"(TestItem:01) 1.234V PASS\r\n", "é", "\"", "\\", "\t", "Ω ", "x"};
    std::string reply;
    while (reply.size() < length) reply += pieces[random() % std::size(pieces)];
    return reply;
}

Report report_numbered(const std::string& tag, int i, std::mt19937& random) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
    const bool pass = random() % 3 != 0;
    Report report{tag + "-" + std::to_string(i), "2026-12-16", time, "A", "ada", "WO-7", "FC-3", pass ? "PASS" : "FAIL",
                  tester_reply(random), pass ? "PASS" : "FAIL", pass ? "PN7FC-3WO-716-12-2026" + std::to_string(100000 + i) : ""};
    report.station = host_name();  // as a station saving it records itself
    return report;
}

// The stored reports, by part number, each with every column.
std::multimap<std::string, Report> stored_reports() {
    std::multimap<std::string, Report> stored;
    for (const auto& row : test_db::rows(
             "SELECT part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial, approved_by, station "
             "FROM report_table")) {
        Report r{row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8], row[9], row[10]};
        r.approved_by = row[11];
        r.station = row[12];
        stored.emplace(r.part_no, r);
    }
    return stored;
}

// station-invoke run as a child, its answer and diagnostics going to files.
class Station {
public:
    Station(const std::string& command, const std::string& args, const fs::path& config_home,
            const fs::path& state_home, const fs::path& output) {
        out_ = output.string() + ".out";
        err_ = output.string() + ".err";
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + config_home.string(),
                                     "XDG_STATE_HOME=" + state_home.string()};
        // A station killed at any moment may be in the sanitizer's exit leak check, whose thread
        // survey then complains on stderr about the threads the kill took away.
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with("ASAN_OPTIONS="))
                env.emplace_back(std::string(entry) + ":detect_leaks=0");
            else if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_STATE_HOME="))
                env.emplace_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = STATION_INVOKE, cmd = command, a = args;
        char* argv[] = {program.data(), cmd.data(), a.data(), nullptr};

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawn(&pid_, argv[0], &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) throw std::runtime_error(std::string("cannot start station-invoke: ") + std::strerror(spawned));
    }
    Station(const Station&) = delete;
    ~Station() {
        if (pid_ > 0) kill_now();
    }

    // Waits for the end: the exit status, or minus the signal that ended it.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    void signal(int number) { ::kill(pid_, number); }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        wait();
    }
    std::string answer() const { return read_file(out_); }
    std::string diagnostics() const { return read_file(err_); }

private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

// What happens to the files of a folder (inotify events of `mask`), as they happen.
class FolderWatch {
public:
    FolderWatch(const fs::path& folder, std::uint32_t mask) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), mask) < 0)
            throw std::runtime_error("cannot watch " + folder.string() + ": " + std::strerror(errno));
    }
    ~FolderWatch() { close(fd_); }
    void forget() {
        alignas(inotify_event) char buffer[4096];
        while (read(fd_, buffer, sizeof buffer) > 0) {
        }
    }
    // True once an event for the file `name` arrives, false after `limit` without.
    bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 5);
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    if (event->len && name == event->name) return true;
                    at += sizeof(inotify_event) + event->len;
                }
        }
        return false;
    }

private:
    int fd_;
};

// A small tmpfs of one test. Mounted in a mount namespace of the test's own where the system
// allows it, so that not even a crashed test leaves it behind.
class Tmpfs {
public:
    Tmpfs(const fs::path& at, std::size_t bytes) : at_(at) {
        fs::create_directories(at);
        if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) why_not_ = std::strerror(errno);
    }
    Tmpfs(const Tmpfs&) = delete;
    ~Tmpfs() {
        if (why_not_.empty()) umount2(at_.c_str(), MNT_DETACH);
    }
    // Empty when mounted, else why not.
    const std::string& why_not() const { return why_not_; }
    void set_read_only(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        if (mount(nullptr, at_.c_str(), nullptr, flags, nullptr) != 0)
            throw std::runtime_error("cannot remount " + at_.string() + ": " + std::strerror(errno));
    }

private:
    fs::path at_;
    std::string why_not_;
};

class KeptReports : public ::testing::Test {
protected:
    void SetUp() override {
        test_db::reset_database();
        char pattern[] = "/tmp/kept-reports-test-XXXXXX";
        root = mkdtemp(pattern);
        up = std::getenv("XDG_CONFIG_HOME");
        // The same settings with the database on a port where nothing listens.
        down = root / "down";
        fs::create_directories(down / "tavriner_vurovi");
        std::string settings = read_file(up / "tavriner_vurovi/station.conf");
        const auto port = settings.find("port=");
        ASSERT_NE(port, std::string::npos);
        const auto digits_end = settings.find_first_not_of("0123456789", port + 5);
        settings.replace(port + 5, digits_end - (port + 5), std::to_string(test_db::closed_port()));
        std::ofstream(down / "tavriner_vurovi/station.conf") << settings;
        {
            Station probe("get_port_setting", "{}", down, root / "unused", root / "probe");
            ASSERT_EQ(probe.wait(), 1);
            connection_failure = probe.answer();
        }
        ASSERT_NE(connection_failure.find("Can't connect"), std::string::npos) << connection_failure;
    }
    void TearDown() override { fs::remove_all(root); }

    // save_report_to_db with the database down: its answer must be the connection failure, as for
    // every command; returns what it wrote to the journal.
    std::string save_while_down(const Report& r, const fs::path& state) {
        Station station("save_report_to_db", save_args(r), down, state, root / "save");
        EXPECT_EQ(station.wait(), 1);
        EXPECT_EQ(station.answer(), connection_failure);
        return without_keys(station.diagnostics());
    }
    // A report list with the database up, which stores the kept reports first.
    void store_kept(const fs::path& state) {
        Station station("count_report_entries", "{}", up, state, root / "count");
        EXPECT_EQ(station.wait(), 0) << station.answer() << station.diagnostics();
    }

    fs::path root, up, down;
    std::string connection_failure;
};

// True when `line` is the start of the kept line of `r` (cut off before, in or after its key).
bool cut_from(const Report& r, const std::string& line) {
    const std::string before = columns_before_key(r);
    if (before.starts_with(line)) return true;
    if (!line.starts_with(before)) return false;
    const std::string rest = line.substr(before.size());  // ,"<key>" and what follows it
    return rest.size() <= 35 || columns_after_key(r).starts_with(rest.substr(35));
}

std::string kept_line(const fs::path& state) {
    return kKeptLine + (state / "tavriner_vurovi/unsaved-reports").string() + " until the database answers\n";
}

std::string lost_line(const std::string& reason, const Report& r) {
    return kLostLine + reason + ": " + json_line(r) + "\n";
}

}  // namespace

// A full disk takes no half report: a report that does not fit is cut back out of the file and
// goes whole to the journal, and what did fit is stored once the database answers.
TEST_F(KeptReports, OnAFullDiskAReportThatDoesNotFitGoesWholeToTheJournal) {
    Tmpfs disk(root / "disk", 64 * 1024);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "Cannot mount a small tmpfs here (" << disk.why_not()
                     << "): the full-disk case needs root (CAP_SYS_ADMIN) to mount one";
    const fs::path state = root / "disk";
    const fs::path file = state / "tavriner_vurovi/unsaved-reports";
    std::mt19937 random(17);
    auto report = [&](int i, std::size_t reply) {
        Report r = report_numbered("D", i, random);
        r.res_data = std::string(reply, 'r');
        return r;
    };
    const Report fits = report(1, 100), too_long = report(2, 20000), small = report(3, 100),
                        long_again = report(4, 5000), after = report(5, 100);

    EXPECT_EQ(save_while_down(fits, state), kept_line(state));
    {  // Fill the disk: what is left is the rest of the kept file's last page.
        std::ofstream filler(state / "filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), page.size())) filler.flush();
    }
    const std::string before = read_file(file);
    const std::string reason = "Cannot write " + file.string() + ": No space left on device";
    EXPECT_EQ(save_while_down(too_long, state), lost_line(reason, too_long));
    EXPECT_EQ(read_file(file), before);  // no half line left behind
    EXPECT_EQ(save_while_down(small, state), kept_line(state));
    EXPECT_EQ(save_while_down(long_again, state), lost_line(reason, long_again));
    fs::remove(state / "filler");
    EXPECT_EQ(save_while_down(after, state), kept_line(state));

    store_kept(state);
    EXPECT_EQ(stored_reports(), (std::multimap<std::string, Report>{
                                    {fits.part_no, fits}, {small.part_no, small}, {after.part_no, after}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
}

// A read-only folder takes no report, new or old: the new one goes to the journal; the ones kept
// before are stored, and stay in the file it cannot remove without ever being stored twice.
TEST_F(KeptReports, OnAReadOnlyDiskNewReportsGoToTheJournalAndKeptOnesAreStoredOnce) {
    Tmpfs disk(root / "disk", 1024 * 1024);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "Cannot mount a small tmpfs here (" << disk.why_not()
                     << "): the read-only case needs root (CAP_SYS_ADMIN) to mount one";
    const fs::path state = root / "disk/state", missing = root / "disk/missing";
    const fs::path file = state / "tavriner_vurovi/unsaved-reports";
    std::mt19937 random(18);
    std::vector<Report> r;
    for (int i = 0; i < 4; ++i) r.push_back(report_numbered("R", i, random));

    EXPECT_EQ(save_while_down(r[0], state), kept_line(state));
    EXPECT_EQ(save_while_down(r[1], state), kept_line(state));
    disk.set_read_only(true);
    EXPECT_EQ(save_while_down(r[2], state),
              lost_line("Cannot open " + file.string() + ": Read-only file system", r[2]));
    EXPECT_EQ(save_while_down(r[3], missing),
              lost_line("Cannot create " + missing.string() + ": Read-only file system", r[3]));

    const std::multimap<std::string, Report> kept{{r[0].part_no, r[0]}, {r[1].part_no, r[1]}};
    store_kept(state);
    EXPECT_EQ(stored_reports(), kept);
    store_kept(state);  // the file is still there: its reports count as stored already
    EXPECT_EQ(stored_reports(), kept);
    disk.set_read_only(false);
    store_kept(state);
    EXPECT_EQ(stored_reports(), kept);
    EXPECT_FALSE(fs::exists(file));
}

// The folder and any missing parent are made; a parent that cannot be made loses the report only
// to the journal.
TEST_F(KeptReports, AMissingParentIsMadeAndOneThatCannotBeGoesToTheJournal) {
    std::mt19937 random(19);
    const Report first = report_numbered("M", 1, random), second = report_numbered("M", 2, random);
    const fs::path deep = root / "a/b/c";
    EXPECT_EQ(save_while_down(first, deep), kept_line(deep));
    std::ofstream(root / "plain-file") << "not a folder";
    EXPECT_EQ(save_while_down(second, root / "plain-file/state"),
              lost_line("Cannot create " + (root / "plain-file/state").string() + ": Not a directory", second));
    store_kept(deep);
    EXPECT_EQ(stored_reports(), (std::multimap<std::string, Report>{{first.part_no, first}}));
}

// The station killed at random moments while it keeps a report, 200 times: half at any moment of
// its life, half just after it opens the file. Every report whose keeping was completed is stored
// exactly once afterwards; no report is stored twice or in part.
TEST_F(KeptReports, AStationKilledWhileKeepingStoresEveryKeptReportOnceAndNoneInPart) {
    const fs::path state = root / "state", folder = state / "tavriner_vurovi";
    fs::create_directories(folder);
    FolderWatch watch(folder, IN_OPEN);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // How long a save takes unkilled, to spread the kills over its whole life.
    std::vector<Report> sent;
    std::vector<bool> completed;
    std::vector<double> lives;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(report_numbered("K", i, random));
        const auto start = Clock::now();
        completed.push_back(save_while_down(sent.back(), state).starts_with(kKeptLine));
        lives.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(lives.begin(), lives.end());
    const double life_us = lives[1];

    int aimed_misses = 0;
    for (int i = 3; i < 203; ++i) {
        sent.push_back(report_numbered("K", i, random));
        watch.forget();
        Station station("save_report_to_db", save_args(sent.back()), down, state, root / "kill");
        if (i % 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(life_us * 1.2)));
        } else {
            if (!watch.wait_for("unsaved-reports", std::chrono::seconds(5))) ++aimed_misses;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        station.kill_now();
        const std::string diagnostics = station.diagnostics();
        completed.push_back(diagnostics.starts_with(kKeptLine));
        EXPECT_TRUE(diagnostics.empty() || diagnostics == kept_line(state)) << diagnostics;
    }

    const std::string unreadable_path = (folder / "unsaved-reports.unreadable").string();
    store_kept(state);
    const auto stored = stored_reports();
    int kept = 0, stored_unconfirmed = 0, cut = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto count = stored.count(sent[i].part_no);
        if (completed[i]) {
            ++kept;
            EXPECT_EQ(count, 1u) << sent[i].part_no << " was kept";
        } else {
            EXPECT_LE(count, 1u) << sent[i].part_no;
            stored_unconfirmed += count;
        }
        if (count) {
            EXPECT_EQ(stored.find(sent[i].part_no)->second, sent[i]) << "stored in part";
        }
    }
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kept + stored_unconfirmed));
    // A line cut off by a kill is set aside; it is the start of a report whose keeping never completed.
    for (const std::string& line : lines_of(read_file(unreadable_path))) {
        ++cut;
        bool of_an_unconfirmed_report = false;
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (!completed[i] && !stored.count(sent[i].part_no) && cut_from(sent[i], line))
                of_an_unconfirmed_report = true;
        EXPECT_TRUE(of_an_unconfirmed_report) << line.substr(0, 80);
    }
    EXPECT_FALSE(fs::exists(folder / "unsaved-reports"));
    EXPECT_GT(kept, 3);
    EXPECT_LT(kept, static_cast<int>(sent.size()));  // some kills came before the keeping completed
    std::cout << "seed " << seed << ", a save's life " << life_us / 1000 << " ms: of " << sent.size()
              << " reports " << kept << " kept, " << stored_unconfirmed << " stored though killed before confirming, "
              << cut << " cut off by the kill, " << sent.size() - kept - stored_unconfirmed - cut
              << " never written; aimed kills that saw no open: " << aimed_misses << "\n";
}

// The station killed at random moments while it stores kept reports (kept file, INSERTs, file
// removal), 100 times: half at any moment of its life, half while it stores. A report is always in
// the database or still in the file, and never stored twice; one stored again after a kill between
// its INSERT and the file's removal counts as stored ("Duplicate entry").
TEST_F(KeptReports, AStationKilledWhileStoringKeptReportsLosesNoneAndStoresNoneTwice) {
    const fs::path state = root / "state", file = state / "tavriner_vurovi/unsaved-reports";
    const reports::KeptReports kept((state / "tavriner_vurovi/unsaved-reports").string());  // the stations' file
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::vector<Report> sent;
    auto keep_batch = [&] {
        testing::internal::CaptureStderr();
        for (int i = 0; i < 8; ++i) {
            sent.push_back(report_numbered("S", static_cast<int>(sent.size()), random));
            ASSERT_TRUE(kept.keep_unsaved(sent.back()));
        }
        testing::internal::GetCapturedStderr();
    };
    // Each report stored at most once, and in the database or the file; how many are in both (a
    // kill between their INSERT and the file's removal).
    auto check_none_lost_or_twice = [&](const std::string& when) {
        std::map<std::string, int> stored;
        for (const auto& row : test_db::rows("SELECT part_no, COUNT(*) FROM report_table GROUP BY part_no"))
            stored[row[0]] = std::stoi(row[1]);
        std::set<std::string> in_file;
        for (const std::string& line : lines_of(read_file(file))) in_file.insert(without_keys(line));
        int in_both = 0;
        for (const Report& r : sent) {
            EXPECT_LE(stored[r.part_no], 1) << r.part_no << when;
            EXPECT_TRUE(stored[r.part_no] || in_file.count(json_line(r))) << r.part_no << " lost " << when;
            in_both += stored[r.part_no] && in_file.count(json_line(r));
        }
        return in_both;
    };

    // How long a store takes unkilled, in all and from its opening of the file.
    keep_batch();
    FolderWatch watch(file.parent_path(), IN_OPEN);
    const auto start = Clock::now();
    Station first("count_report_entries", "{}", up, state, root / "first");
    ASSERT_TRUE(watch.wait_for(file.filename(), std::chrono::seconds(10)));
    const auto opened = Clock::now();
    ASSERT_EQ(first.wait(), 0);
    const auto micro = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    const double life_us = micro(Clock::now() - start), storing_us = micro(Clock::now() - opened);
    check_none_lost_or_twice("after an unkilled run");

    int between_insert_and_removal = 0;
    for (int kill = 0; kill < 100; ++kill) {
        if (!fs::exists(file)) keep_batch();
        watch.forget();
        Station station("count_report_entries", "{}", up, state, root / "kill");
        if (kill % 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(life_us * 1.2)));
        } else {
            watch.wait_for(file.filename(), std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(storing_us * 1.2)));
        }
        station.kill_now();
        between_insert_and_removal += check_none_lost_or_twice("after kill " + std::to_string(kill)) > 0;
    }
    store_kept(state);
    const auto stored = stored_reports();
    for (const Report& r : sent) {
        ASSERT_EQ(stored.count(r.part_no), 1u) << r.part_no;
        EXPECT_EQ(stored.find(r.part_no)->second, r) << "stored in part";
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
    EXPECT_GT(between_insert_and_removal, 0) << "no kill came between an INSERT and the file's removal";
    std::cout << "seed " << seed << ", a store's life " << life_us / 1000 << " ms (" << storing_us / 1000
              << " ms from opening the file): " << sent.size() << " reports, 100 kills, "
              << between_insert_and_removal << " between an INSERT and the file's removal\n";
}

// Two stations of one account (or the window and station-invoke): one keeps a report while the
// other stores the kept reports. The storing one is stopped (SIGSTOP) just after it has read the
// file, and the other keeps its report meanwhile; the new report must not be removed with the
// ones that were read. A line cut off by an earlier crash gives the storing one work to do there.
TEST_F(KeptReports, AReportKeptWhileAnotherStationStoresTheKeptOnesIsNotRemovedWithThem) {
    const fs::path state = root / "state", file = state / "tavriner_vurovi/unsaved-reports";
    const reports::KeptReports kept((state / "tavriner_vurovi/unsaved-reports").string());  // the stations' file
    std::mt19937 random(20);
    std::vector<Report> sent;
    auto keep = [&] {
        sent.push_back(report_numbered("C", static_cast<int>(sent.size()), random));
        return kept.keep_unsaved(sent.back());
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(keep());  // makes the folder to watch
    testing::internal::GetCapturedStderr();
    FolderWatch watch(file.parent_path(), IN_CLOSE_NOWRITE);
    for (int round = 0; round < 5; ++round) {
        std::ofstream(file, std::ios::app) << R"(["cut off)";
        testing::internal::CaptureStderr();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(keep());
        testing::internal::GetCapturedStderr();

        watch.forget();
        Station storing("count_report_entries", "{}", up, state, root / "storing");
        ASSERT_TRUE(watch.wait_for(file.filename(), std::chrono::seconds(10)));  // read and closed
        storing.signal(SIGSTOP);
        sent.push_back(report_numbered("C", static_cast<int>(sent.size()), random));
        Station keeping("save_report_to_db", save_args(sent.back()), down, state, root / "keeping");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a keeping that need not wait is over
        storing.signal(SIGCONT);
        EXPECT_EQ(storing.wait(), 0);
        EXPECT_EQ(keeping.wait(), 1);
        EXPECT_EQ(keeping.diagnostics(), kept_line(state));
    }
    store_kept(state);
    const auto stored = stored_reports();
    for (const Report& r : sent) EXPECT_EQ(stored.count(r.part_no), 1u) << r.part_no;
    std::string cut_off_lines;
    for (int round = 0; round < 5; ++round) cut_off_lines += R"(["cut off)" "\n";
    EXPECT_EQ(read_file(file.string() + ".unreadable"), cut_off_lines);
}
