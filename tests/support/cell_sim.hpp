#pragma once
// The simulated test cell (tools/cell-sim) for tests and benchmarks: the tester and the label
// printer on pseudo-terminals (or, with "--sockets", on unix sockets), the GPIO lines as files,
// all in one temporary folder.
//
//   cell_sim::SimulatedCell cell({"--programs", "PA-100", "--test-ms", "150"});
//   cell.force_verdicts({"PASS", "FAIL"});                  // the next two tests' verdicts
//   cell.script_replies({R"(40ms "TestItem:" 250ms "10\r\n")", "silence"});  // the next two replies
//   ... point the station's ports at cell.tester() and cell.printer(),
//       its simulated GPIO folder at cell.gpio() ...
//   cell.set_input(cell_sim::cycle_start_line, true);       // the cycle-start input goes high
//   cell.tester_lines();                                    // what the station sent the tester
//   cell_sim::decode_label(cell.label_png(1)).content;      // the first label, as a scanner reads it
//
// The options are those of `cell-sim run` (tools/cell-sim/README.md). Setup failures (cell-sim
// not coming up, a control file that cannot be written) throw std::runtime_error, which a test
// reports as its failure; the helper itself does not depend on GoogleTest or on the station.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cell_sim {

// A fresh temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "cell-sim");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The station's two inputs, which `cell-sim run` creates low: the GPIO lines behind input pins
// "1" (cycle start) and "2" (rejection bin) of the cycle settings.
constexpr unsigned cycle_start_line = 23;
constexpr unsigned rejection_bin_line = 24;

// `cell-sim run --dir DIR OPTIONS...` as a child process, for the life of the object. The
// constructor returns once both pseudo-terminals are published, or with "--sockets" among the
// options once both sockets listen (it throws after 5 s without them); the destructor stops the
// process and removes DIR.
class SimulatedCell {
public:
    explicit SimulatedCell(const std::vector<std::string>& options = {});
    ~SimulatedCell();
    SimulatedCell(const SimulatedCell&) = delete;
    SimulatedCell& operator=(const SimulatedCell&) = delete;

    // Stops cell-sim (SIGTERM) and waits for it: its exit status, 128 + the signal when a signal
    // ended it, -1 when it was stopped already.
    int stop();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path tester() const { return dir() / "tester"; }    // symlink to its pty
    std::filesystem::path printer() const { return dir() / "printer"; }  // symlink to its pty
    std::filesystem::path tester_socket() const { return dir() / "tester.sock"; }    // with "--sockets"
    std::filesystem::path printer_socket() const { return dir() / "printer.sock"; }  // with "--sockets"
    std::filesystem::path gpio() const { return dir() / "gpio"; }        // the line files
    std::filesystem::path labels() const { return dir() / "labels"; }
    // Label `n` (counted from 1): its image, complete once it exists, and its TSPL bytes.
    std::filesystem::path label_png(int n) const;
    std::filesystem::path label_tspl(int n) const;
    // The TSPL bytes of every label printed so far, in order.
    std::vector<std::string> label_programs() const;
    std::string printer_log() const;

    // The verdicts of the next tests, in order ("PASS", "FAIL", "UNKNOWN"), replacing any still
    // pending; with none left (or after force_verdicts({})) the random mix decides again.
    void force_verdicts(const std::vector<std::string>& verdicts) const;
    // The shapes of the next replies, one line each (delay, chunks, gaps, garbage bytes or
    // silence: "TestItem:" 250ms "10\r\n"), replacing any still pending; the format is in
    // tools/cell-sim/README.md under tester-script.
    void script_replies(const std::vector<std::string>& lines) const;
    // Every line the tester received so far, escaped as cell-sim logs them (":KEY TEST\r\n" is
    // logged as `:KEY TEST\r\n` with a literal backslash), as one text and line by line.
    std::string tester_log() const;
    std::vector<std::string> tester_lines() const;

    // Sets a GPIO line's file the way a wired input would change (an atomic replace).
    void set_input(unsigned line, bool high) const;
    // Runs `cell-sim gpio --dir DIR ARGS...` to its end: its exit status; `output` gets its
    // standard output.
    int run_gpio(const std::vector<std::string>& args, std::string* output = nullptr) const;

private:
    TempDir dir_;
    int pid_ = -1;
};

// A printed label's image and the code on it, read as a scanner would read it.
struct DecodedLabel {
    int width = 0, height = 0;  // in dots; 0 when the image cannot be read
    std::string format;         // "DataMatrix", "QRCode", or "" when no code reads
    std::string content;        // the code's bytes
};
DecodedLabel decode_label(const std::filesystem::path& png);

// Polls `condition` every 10 ms until it holds (true) or `limit` has passed (false).
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A whole file's bytes; "" when it is missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace cell_sim
