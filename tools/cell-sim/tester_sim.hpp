#pragma once
// The simulated tester: answers the station's command lines on its line (a pty or
// a unix socket) the way the instrument does, with a reply that arrives in pieces.
//
// Recognised lines (a leading ':' is optional, the line ends with "\n" or "\r\n"):
//   SAVE:FILE?              program listing, one name per line
//   SAVE:FILELOAD <name>    loads a program; replies "FILELOAD OK" or an error
//   LOAD:<name>             loads a program, no reply
//   CONF:...                accepted, no reply
//   TEST:<name>             starts a test of a known program, no reply
//   TEST:RESULT?            waits for the running test, replies "RESULT:PASS|FAIL|UNKNOWN"
//   KEY TEST                runs a test, replies with progress and "TestItem:NN"
//   KEY EXIT                accepted, no reply
// Anything else gets "ERROR: UNKNOWN COMMAND".
//
// What decides the tester's behaviour: the verdicts come from DIR/tester-verdicts
// while it holds one, else from the random mix (pass_rate, seed); a test runs for
// test_ms with progress pieces every gap_ms; each reply takes its shape (delay,
// chunks, gaps, garbage bytes, silence) from the top line of DIR/tester-script
// while it holds one.

#include "line.hpp"
#include "line_log.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace cell_sim {

struct TesterConfig {
    std::filesystem::path dir;               // holds tester-verdicts, tester-programs
    std::vector<std::string> programs;       // known programs besides DIR/tester-programs
    std::uint64_t seed = 0;
    double pass_rate = 0.9;                  // share of PASS in the random mix
    int test_ms = 700;                       // how long one test runs
    int gap_ms = 100;                        // pause between progress pieces of a reply
};

enum class Verdict { pass, fail, unknown };

class TesterSim {
public:
    TesterSim(TesterConfig config, LineLog log);

    // Serves the tester on `line` until `stop_fd` becomes readable. When a peer goes, the line
    // it left unfinished is logged and dropped, and the replies not yet sent to it are dropped
    // with it; the loaded program and a running test stay, as on the instrument.
    void serve(Line& line, int stop_fd);

private:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };

    void on_bytes(std::string_view bytes, Clock::time_point now);
    void on_peer_gone();
    void on_line(std::string_view raw, Clock::time_point now);

    void list_programs(Clock::time_point now);
    void file_load(const std::string& name, Clock::time_point now);
    void key_test(Clock::time_point now);
    void start_test(const std::string& name, Clock::time_point now);
    void report_result(Clock::time_point now);

    Verdict next_verdict();
    std::optional<Verdict> forced_verdict();
    std::vector<std::string> known_programs() const;
    bool is_known(const std::string& name) const;

    // Queues a reply: each piece is sent `delay` after the previous one, and a
    // reply never starts before the one queued earlier has been sent.
    void reply(Clock::time_point now, std::vector<std::pair<Clock::duration, std::string>> pieces);
    // Progress pieces, one every gap, that keep a reply alive while a test runs.
    void add_progress(std::vector<std::pair<Clock::duration, std::string>>& pieces, Clock::duration running) const;
    void send_due(const Line& line, Clock::time_point now);

    TesterConfig config_;
    LineLog log_;
    std::mt19937_64 rng_;
    std::string partial_;                    // bytes of a line still without its end
    Clock::time_point partial_since_{};
    std::deque<Piece> outbox_;
    std::string loaded_;                     // program loaded by SAVE:FILELOAD or LOAD:
    struct Run {
        Clock::time_point done;
        Verdict verdict;
    };
    std::optional<Run> last_run_;            // the test started by TEST:<name>
};

}  // namespace cell_sim
