#pragma once
// The system test's guest computer seen from the host, and the station's driver in it.
//
//   box::Box guest(BOX_SCRIPT, run, image, cell_folder);
//   guest.start();                                   // boots it; returns once ssh answers
//   guest.ssh("systemctl is-active mariadb");        // a command as root in the guest: its output
//   guest.qmp({{"execute", "send-key"}, ...});       // one QMP command: its answer
//   guest.unplug("tester"); guest.cut();             // a USB serial adapter pulled out; a power cut
//   box::Driver driver(guest);                       // station-box-driver over one ssh session
//   driver.invoke("list_serial_ports");              // a station command's result, or its error
//
// Starting QEMU (its KVM or emulation choice, the disk layer, the adapters' sockets) stays with the
// shell script tests/system/box, which this class calls; every wait below has an end.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/json_text.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace box {

using bridge::Json;
namespace fs = std::filesystem;

// How a child program's standard streams are set: `input` is written to its standard input
// (else it reads nothing); its standard output is returned when `capture` (else it passes
// through, as for a program that leaves daemons behind holding it); its standard error passes
// through unless `quiet`.
struct Streams {
    std::string input = "";
    bool capture = true;
    bool quiet = false;
};

struct Ran {
    int status = -1;  // the exit status; 128 + the signal that ended it
    std::string out;  // standard output, when captured
};

// Runs `argv` (argv[0] a path) to its end.
Ran run_program(const std::vector<std::string>& argv, const Streams& streams = {});

// A command's output without its last line end, as the shell's $(...) gives it.
std::string chomp(std::string text);

class Box {
public:
    // `run`: the guest's own folder; `image`: the folder of tests/system/guest-image; `cell`: the
    // folder of the simulated cell's two sockets, which the guest's USB serial adapters reach.
    Box(fs::path script, fs::path run, fs::path image, fs::path cell);
    // A guest left running is shut down (QEMU killed after 120 s).
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const fs::path& run() const { return run_; }

    Result<void> start() const;
    Result<void> stop() const;  // a clean shutdown
    Result<void> cut() const;   // QEMU killed at once, nothing written back
    // COMMAND run by the guest's shell as root: its standard output (chomped), or an error with
    // its exit status and output.
    Result<std::string> ssh(const std::string& command, const Streams& streams = {}) const;
    // The argument list that runs COMMAND in the guest (for a long-lived child of one's own).
    std::vector<std::string> ssh_argv(const std::string& command) const;
    Result<void> copy(const std::vector<fs::path>& files, const std::string& folder) const;
    Result<Json> qmp(const Json& command) const;
    Result<void> unplug(const std::string& adapter) const;  // "tester" or "printer"
    Result<void> plug(const std::string& adapter) const;
    Result<void> screendump(const fs::path& png) const;
    // "kvm" or "tcg": what the guest boots with.
    std::string accel() const;

private:
    Result<std::string> script(const std::vector<std::string>& args, const Streams& streams = {}) const;

    fs::path script_, run_, image_, cell_;
};

// station-box-driver in the guest, one request a line in, one JSON answer a line out
// (tests/system/box_driver.cpp). Its error lines go to RUN/driver.err, the conversation to
// RUN/driver.log.
class Driver {
public:
    // `environment`: VAR=VALUE words the driver runs with.
    Driver(const Box& box, const std::string& environment);
    // Closes its input (which ends it) and waits for it.
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void send(const std::string& request);
    // The next answer line. Its error says whether the limit passed or the driver ended (then
    // with its exit status and last error lines).
    Result<std::string> answer(std::chrono::milliseconds limit = std::chrono::seconds(120));
    // True when answer()'s error was the limit passing.
    static bool timed_out(const std::string& error);
    // A request and its answer, parsed.
    Result<Json> ask(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(120));
    // One station command: its result, or "COMMAND: its error".
    Result<Json> invoke(const std::string& command, const Json& args = Json::object());
    // Every line until the driver's output ends (within `limit`).
    std::vector<std::string> rest(std::chrono::milliseconds limit);

private:
    std::string ended();
    void log(const std::string& line) const;

    fs::path run_;
    pid_t pid_ = -1;
    UniqueFd in_, out_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace box
