/*
 * Runs host-side child programs for the system test. run_program spawns one with chosen streams
 * and collects its output and exit status; Box turns each guest operation into a call of the box
 * shell script, with the run folder after the verb; Driver keeps one long-lived ssh child running
 * station-box-driver, writes request lines to it and reads answer lines back within a time limit.
 * Descriptors are opened close-on-exec, so each child holds only the streams given to it. Driver
 * writes every request and answer to driver.log in the run folder, and the driver's standard error
 * to driver.err, whose last lines explain a driver that ended.
 */
#include "box.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawn, so that children run with this program's environment.
extern char** environ;

namespace box {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a child reads, writes and reports to: -1 leaves a stream as this program's.
struct ChildStreams {
    // A descriptor of this program, duplicated onto the child's standard input, output or error.
    int in = -1, out = -1, err = -1;
};

// Starts `argv` with the given streams; its pid. Every descriptor of this program is
// close-on-exec, so that a child holds only the pipes meant for it (else a reader would never
// see the end of another child's output).
Result<pid_t> spawn(const std::vector<std::string>& argv, ChildStreams streams) {
    // posix_spawn does not search PATH, so argv[0] must be a path. A dup2 target loses
    // close-on-exec, so only descriptors 0 to 2 reach the child, and the error comes back as the
    // return value, not in errno.
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (streams.in >= 0) posix_spawn_file_actions_adddup2(&files, streams.in, STDIN_FILENO);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&files, streams.out, STDOUT_FILENO);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&files, streams.err, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, words[0], &files, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return fail("cannot run " + argv[0] + ": " + std::strerror(spawned));
    return pid;
}

// A signal's end is reported as a shell would: SIGKILL (9) gives 137; a status that is neither an
// exit nor a signal gives -1.
int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    // Retried when a signal interrupts the wait; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_status(status);
}

struct Pipe {
    UniqueFd read, write;
};

Pipe make_pipe() {
    int fds[2];
    // On failure an empty Pipe comes back, whose descriptors test false; callers check that.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A child's standard input: a socket rather than a pipe, so that writing to a child that has
// ended is an error (MSG_NOSIGNAL) instead of SIGPIPE ending this program.
Pipe make_input() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The mode 0644 takes effect only when O_CREAT is among the flags.
UniqueFd open_file(const fs::path& path, int flags) { return UniqueFd(open(path.c_str(), flags | O_CLOEXEC, 0644)); }

// Writes to a child's input (make_input).
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only part of the text; the loop resends the rest until all is written.
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A command as an error text names it: its first line, cut short.
std::string excerpt(const std::string& command) {
    // "a\nb" becomes "a …"; a line over 160 bytes is cut to 160 and "…", and " …" is added
    // whenever anything was left out.
    std::string line = command.substr(0, command.find('\n'));
    if (line.size() > 160) line = line.substr(0, 160) + "…";
    return line.size() < command.size() ? line + " …" : line;
}

std::string last_lines(const fs::path& path, std::size_t count) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::string joined;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        joined += lines[i] + "|";
    return joined;
}

}  // namespace

Ran run_program(const std::vector<std::string>& argv, const Streams& streams) {
    Pipe in = make_input(), out = make_pipe();
    UniqueFd null = open_file("/dev/null", O_RDWR);
    // A failure to make a stream gives the default Ran: status -1 and no output.
    if (!in.read || !out.read || !null) return {};
    // Without input the child reads /dev/null, so it sees end of file at once instead of waiting.
    ChildStreams child{streams.input.empty() ? null.get() : in.read.get(), streams.capture ? out.write.get() : -1,
                       streams.quiet ? null.get() : -1};
    auto pid = spawn(argv, child);
    // A program that cannot start is reported as status 127, the shell's code for that, with the
    // reason as its output.
    if (!pid) return {127, pid.error()};
    // The child's ends of the streams are closed here, so the read loop sees end of file once the
    // child, and anything it left holding the pipe, has ended.
    in.read.reset();
    out.write.reset();
    // The inputs given are a few lines: written whole before the output is read.
    if (!streams.input.empty()) write_all(in.write.get(), streams.input);
    // Closing the write end gives the child end of file on its input.
    in.write.reset();
    Ran ran;
    char chunk[4096];
    // Reads until end of file or an error other than EINTR; without capture nothing is read and
    // the output passes through.
    for (ssize_t got; streams.capture && (got = read(out.read.get(), chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            ran.out.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    // Waited for after the output ends, so a child that fills the pipe is never blocked by this
    // wait.
    ran.status = wait_for(*pid);
    return ran;
}

// Every trailing line end goes: "a\n\n" gives "a".
std::string chomp(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// ---- Box -----------------------------------------------------------------------------------------

Box::Box(fs::path script, fs::path run, fs::path image, fs::path cell)
    : script_(std::move(script)), run_(std::move(run)), image_(std::move(image)), cell_(std::move(cell)) {}

// Errors from the shutdown are dropped, since a destructor cannot report them.
Box::~Box() { (void)stop(); }

Result<std::string> Box::script(const std::vector<std::string>& args, const Streams& streams) const {
    // The verb comes first, then the run folder, then the remaining arguments: {"ssh", "ls"} runs
    // SCRIPT ssh RUN ls. `args` must not be empty, as at(0) throws.
    std::vector<std::string> argv{script_.string(), args.at(0), run_.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    Ran ran = run_program(argv, streams);
    if (ran.status != 0) {
        const std::string output = chomp(ran.out);
        // The error names the verb and an excerpt of the last argument only.
        return fail("box " + args[0] + " " + excerpt(args.size() > 1 ? args.back() : "") + ": exit status " +
                    std::to_string(ran.status) + (output.empty() ? "" : ", output: " + output));
    }
    return chomp(std::move(ran.out));
}

Result<void> Box::start() const {
    // Output is not captured: per Streams, a program that leaves daemons holding its output would
    // keep the read from ever ending.
    auto started = script({"start", image_.string(), cell_.string()}, {.capture = false});
    if (!started) return fail(started.error());
    return {};
}

Result<void> Box::stop() const {
    auto stopped = script({"stop"}, {.capture = false});
    if (!stopped) return fail(stopped.error());
    return {};
}

Result<void> Box::cut() const {
    auto cut = script({"cut"}, {.capture = false});
    if (!cut) return fail(cut.error());
    return {};
}

Result<std::string> Box::ssh(const std::string& command, const Streams& streams) const {
    return script({"ssh", command}, streams);
}

std::vector<std::string> Box::ssh_argv(const std::string& command) const {
    // The same order that script() builds, so the child runs exactly what ssh() would.
    return {script_.string(), "ssh", run_.string(), command};
}

Result<void> Box::copy(const std::vector<fs::path>& files, const std::string& folder) const {
    std::vector<std::string> args{"copy"};
    for (const fs::path& file : files) args.push_back(file.string());
    args.push_back(folder);
    auto copied = script(args);
    if (!copied) return fail(copied.error());
    return {};
}

Result<Json> Box::qmp(const Json& command) const {
    auto answer = script({"qmp", bridge::json_text(command)});
    if (!answer) return fail(answer.error());
    // Parsed without exceptions: text that is not JSON becomes a discarded value, reported with
    // the raw answer; an answer carrying "error" becomes a failure.
    auto parsed = Json::parse(*answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("QMP answered no JSON object: " + *answer);
    if (parsed.contains("error")) return fail("QMP: " + bridge::json_text(parsed["error"]));
    return parsed;
}

Result<void> Box::unplug(const std::string& adapter) const {
    auto answer = script({"unplug", adapter});
    if (!answer) return fail(answer.error());
    return {};
}

Result<void> Box::plug(const std::string& adapter) const {
    auto answer = script({"plug", adapter});
    if (!answer) return fail(answer.error());
    return {};
}

Result<void> Box::screendump(const fs::path& png) const {
    auto answer = script({"screendump", png.string()});
    if (!answer) return fail(answer.error());
    return {};
}

std::string Box::accel() const {
    auto accel = script({"accel"});
    // An empty text when the script fails.
    return accel ? *accel : "";
}

// ---- Driver --------------------------------------------------------------------------------------

namespace {
// timed_out recognises a time-out by this prefix, so answer()'s time-out text has to begin with
// it.
constexpr std::string_view kNoAnswer = "no answer from the driver in ";
}

Driver::Driver(const Box& box, const std::string& environment) : run_(box.run()) {
    Pipe in = make_input(), out = make_pipe();
    // Appended, so the error lines of earlier drivers in this run stay in the file.
    UniqueFd err = open_file(run_ / "driver.err", O_WRONLY | O_CREAT | O_APPEND);
    if (!in.read || !out.read || !err) {
        // With eof_ set, answer() fails at once with ended() instead of waiting out its limit.
        eof_ = true;
        return;
    }
    // The environment words reach the driver through env in the guest's shell command.
    auto pid = spawn(box.ssh_argv("env " + environment + " /root/station-box-driver"),
                     {in.read.get(), out.write.get(), err.get()});
    if (!pid) {
        log("cannot start the driver: " + pid.error());
        eof_ = true;
        return;
    }
    pid_ = *pid;
    // Only these ends are kept; the child's ends close with the Pipe locals, so end of file shows
    // when the driver ends.
    in_ = std::move(in.write);
    out_ = std::move(out.read);
}

Driver::~Driver() {
    // Closing the input ends the driver's request loop; the wait then collects its exit status,
    // unless ended() already collected it.
    in_.reset();
    out_.reset();
    if (pid_ > 0) wait_for(pid_);
}

void Driver::log(const std::string& line) const {
    // The file is opened and closed for each line, so the log holds every line written even when
    // the program stops early.
    std::ofstream(run_ / "driver.log", std::ios::app) << line << "\n";
}

void Driver::send(const std::string& request) {
    log(request);
    // A driver that is gone shows at the answer.
    if (in_) (void)write_all(in_.get(), request + "\n");
}

bool Driver::timed_out(const std::string& error) { return error.starts_with(kNoAnswer); }

// Why the answers stopped: the driver's exit status and its last error lines.
std::string Driver::ended() {
    std::string status = "unknown";
    if (pid_ > 0) {
        // Waits at most 5 s, checking every 100 ms without blocking; once the driver has exited,
        // pid_ becomes -1 so the destructor does not wait for it again, otherwise the status stays
        // "unknown".
        const auto end = Clock::now() + 5s;
        int raw = 0;
        pid_t done = 0;
        while ((done = waitpid(pid_, &raw, WNOHANG)) == 0 && Clock::now() < end) std::this_thread::sleep_for(100ms);
        if (done == pid_) {
            status = std::to_string(exit_status(raw));
            pid_ = -1;
        }
    }
    return "the driver ended (exit status " + status + "); its last error lines: " + last_lines(run_ / "driver.err", 5);
}

Result<std::string> Driver::answer(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        // Whole lines already in the buffer come back before any time check or read, so lines that
        // arrived together are handed out one per call.
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            log("  " + line);
            return line;
        }
        if (eof_ || !out_) return fail(ended());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // The limit as seconds cut to five characters: 120000 ms gives "120.0 s", 1500 ms gives
        // "1.500 s".
        if (left <= 0ms) return fail(std::string(kNoAnswer) + std::to_string(limit.count() / 1000.0).substr(0, 5) + " s");
        pollfd p{out_.get(), POLLIN, 0};
        // A poll that times out or is interrupted goes back to the time check above.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        const ssize_t got = read(out_.get(), chunk, sizeof chunk);
        if (got > 0)
            buffer_.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            eof_ = true;
    }
}

Result<Json> Driver::ask(const std::string& request, std::chrono::milliseconds limit) {
    send(request);
    auto line = answer(limit);
    if (!line) return fail(line.error());
    auto parsed = Json::parse(*line, nullptr, false);
    // A line that is not JSON is an error that quotes the line.
    if (parsed.is_discarded()) return fail("the driver answered no JSON: " + *line);
    return parsed;
}

Result<Json> Driver::invoke(const std::string& command, const Json& args) {
    auto answer = ask("invoke " + command + " " + bridge::json_text(args));
    if (!answer) return fail(answer.error());
    // {"ok": X} gives X; anything else fails with the command's name and the JSON text of its
    // "error" member, or of the whole answer when it has none.
    if (answer->is_object() && answer->contains("ok")) return (*answer)["ok"];
    return fail(command + ": " + bridge::json_text(answer->value("error", Json(*answer))));
}

std::vector<std::string> Driver::rest(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::vector<std::string> lines;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // The remaining time shrinks with each line; at zero, answer() still returns lines already
        // buffered, and the collection ends at the first time-out or at the driver's end.
        auto line = answer(std::max(left, 0ms));
        if (!line) return lines;
        lines.push_back(std::move(*line));
    }
}

}  // namespace box
