/*
 * Simulates the tester instrument on a line. serve() waits for incoming bytes or for the next due
 * piece; on_bytes() cuts the bytes into lines; on_line() passes each command to a handler. Each
 * handler builds its reply as (delay, bytes) pieces, reply() turns them into timestamps in
 * outbox_, and send_due() writes them once due. Control files in config_.dir can steer behaviour,
 * and take_first_line() uses up one line of such a file each time it is read. State that lasts
 * across calls: the unfinished line and when it began, the outbox, the loaded program and the last
 * started run.
 */
#include "tester_sim.hpp"

#include "escape.hpp"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <fstream>
#include <iostream>
#include <type_traits>
#include <utility>

namespace cell_sim {

namespace {

using namespace std::chrono_literals;
using Pieces = std::vector<std::pair<std::chrono::steady_clock::duration, std::string>>;

// The tester answers a command after a short think.
constexpr auto answer_latency = 15ms;
// Lines of a listing follow one another as fast as the line carries them.
constexpr auto listing_line_gap = 5ms;
// Bytes of an unfinished line that stay this long without their line end are
// logged and dropped: the instrument only acts on whole lines.
constexpr auto partial_line_timeout = 250ms;
// A "line" longer than any command is noise: logged and dropped.
constexpr std::size_t max_line_bytes = 4096;

// Strips only spaces and tabs from both ends, so " a b\t" gives "a b"; text made only of blanks
// gives an empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// A missing or unreadable file gives an empty vector, because the first getline already fails.
// Each line loses one trailing '\r', is trimmed, and is skipped if blank, so positions in the
// result are not file line numbers.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Replaces `path` by `lines` in one rename(), so the file is never seen half written.
void rewrite_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    // The temporary file sits beside `path`; a failing rename() throws filesystem_error, which
    // take_first_line() catches.
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        // The inner scope closes the stream, so its bytes are flushed before the rename.
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
    }
    std::filesystem::rename(tmp, path);
}

// key_test() sends the first and second characters of this code in separate pieces, so each code
// must be two characters long; the return after the switch is only reached for a value outside the
// enum.
std::string verdict_code(Verdict verdict) {
    switch (verdict) {
        case Verdict::pass: return "10";
        case Verdict::fail: return "01";
        case Verdict::unknown: return "11";
    }
    return "11";
}

std::string verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::pass: return "PASS";
        case Verdict::fail: return "FAIL";
        case Verdict::unknown: return "UNKNOWN";
    }
    return "UNKNOWN";
}

// Matching is exact and case sensitive: in a control file "pass" is refused, noted on standard
// error and removed.
std::expected<Verdict, std::string> parse_verdict(const std::string& word) {
    if (word == "PASS") return Verdict::pass;
    if (word == "FAIL") return Verdict::fail;
    if (word == "UNKNOWN") return Verdict::unknown;
    return std::unexpected(std::string("not PASS, FAIL or UNKNOWN"));
}

// Takes the top line of the control file `path` that `parse` accepts, and removes it together
// with the lines above it that `parse` refused (each with a note on standard error). Nothing
// when the file is missing or holds no line it accepts.
template <class Parse, class T = typename std::invoke_result_t<Parse, const std::string&>::value_type>
std::optional<T> take_first_line(const std::filesystem::path& path, Parse parse) {
    // T is the value_type of what `parse` returns, so `parse` must return a std::expected. A
    // missing file, or a failing exists() check, yields nothing and leaves the file alone.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    const auto lines = read_lines(path);
    std::optional<T> taken;
    // `used` counts consumed lines, refused ones included. With ["x", "PASS", "FAIL"] and
    // parse_verdict, "x" is refused and noted, "PASS" is taken, used is 2, and the file is
    // rewritten to hold just "FAIL".
    std::size_t used = 0;
    while (!taken && used < lines.size()) {
        auto parsed = parse(lines[used]);
        if (parsed)
            taken = std::move(*parsed);
        else
            std::cerr << "cell-sim: " << path.filename().string() << ": ignoring \"" << escape_bytes(lines[used])
                      << "\": " << parsed.error() << '\n';
        ++used;
    }
    // This happens only when the file has no non-blank line. A file whose lines are all refused is
    // rewritten empty and still yields nothing.
    if (used == 0) return std::nullopt;
    // A failed rewrite is only reported; the taken value is still returned, so the same line can
    // be taken again on the next read.
    try {
        rewrite_lines(path, std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(used), lines.end()));
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "cell-sim: " << path.filename().string() << ": " << e.what() << '\n';
    }
    return taken;
}

// One line of DIR/tester-script: the shape of one reply, as steps apart by white space.
//   250ms          a pause: before the first bytes the reply's delay, between two chunks a gap
//   "TestItem:1"   a chunk, written at once; escapes as in tester.log (\r \n \t \\ \" \xHH)
//   reply          the command's own reply, at its own pace
//   silence        (alone) no reply at all
std::expected<Pieces, std::string> parse_reply_script(const std::string& line, const Pieces& own_reply) {
    // "silence" must be the whole trimmed line; an empty Pieces makes reply() queue nothing at
    // all.
    if (line == "silence") return Pieces{};
    Pieces pieces;
    // Consecutive pauses add up in `pause`. The next chunk or reply piece takes that sum as its
    // delay, and the sum is reset to zero.
    std::chrono::steady_clock::duration pause{};
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
            if (end >= line.size()) return std::unexpected(std::string("a chunk without its closing quote"));
            auto bytes = unescape_bytes(std::string_view(line).substr(i + 1, end - i - 1));
            if (!bytes) return std::unexpected(bytes.error());
            // For `250ms "A" 10ms "B"` this yields (250ms, "A") and then (10ms, "B").
            pieces.emplace_back(std::exchange(pause, {}), std::move(*bytes));
            i = end + 1;
            continue;
        }
        // With no blank after the word, find_first_of returns npos, and substr then takes the rest
        // of the line.
        const std::string word = line.substr(i, line.find_first_of(" \t", i) - i);
        i += word.size();
        if (word == "reply") {
            // The own reply's pieces keep their delays, and only the first also gets the pending
            // pause. With `100ms reply` on {(15ms, "X"), (5ms, "Y")} the result is (115ms, "X"),
            // (5ms, "Y").
            for (const auto& piece : own_reply) pieces.emplace_back(std::exchange(pause, {}) + piece.first, piece.second);
            continue;
        }
        int ms = -1;
        // `word` is a std::string, so `end` points into a null-terminated buffer that the
        // string_view can read. "250ms" parses 250 and leaves exactly "ms"; "250" or "250 ms" is
        // refused.
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), ms);
        if (ec != std::errc() || std::string_view(end) != "ms" || ms < 0 || ms > 600'000)
            return std::unexpected("unknown step " + word + " (a pause is 0ms to 600000ms)");
        pause += std::chrono::milliseconds(ms);
    }
    // A trailing pause becomes an empty piece, so a reply queued after this one starts no earlier
    // than the end of that pause.
    if (pause > pause.zero()) pieces.emplace_back(pause, "");
    return pieces;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// config_ is declared before rng_, so it is already moved in when its seed is read here.
TesterSim::TesterSim(TesterConfig config, LineLog log)
    : config_(std::move(config)), log_(std::move(log)), rng_(config_.seed) {}

// Each turn derives the wait from the front of the outbox and from the deadline of the unfinished
// line. reply() appends at non-decreasing times, so the front holds the earliest due piece. With
// neither pending the timeout stays -1 and the wait has no limit.
void TesterSim::serve(Line& line, int stop_fd) {
    for (;;) {
        auto now = Clock::now();
        int timeout_ms = -1;
        auto wake_at = [&](Clock::time_point at) {
            // Rounding up keeps the wait from ending just before the deadline; a piece due in
            // 2.3ms gives 3. Past deadlines clamp to 0, and waits longer than a minute are cut to
            // 60000ms.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
            const int clamped = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
            timeout_ms = timeout_ms < 0 ? clamped : std::min(timeout_ms, clamped);
        };
        if (!outbox_.empty()) wake_at(outbox_.front().due);
        if (!partial_.empty()) wake_at(partial_since_ + partial_line_timeout);

        const auto event = line.wait(stop_fd, timeout_ms);
        if (event == Line::Event::stop) return;
        // Time is read again after the wait, so the age and due checks use the moment of waking.
        now = Clock::now();
        if (event == Line::Event::bytes) on_bytes(line.received(), now);
        if (event == Line::Event::peer_gone) on_peer_gone();
        // This runs after on_bytes(): a line completed by these bytes has already cleared
        // partial_, so only a line still unfinished is logged and dropped.
        if (!partial_.empty() && now - partial_since_ >= partial_line_timeout) {
            log_.line(escape_bytes(partial_));
            partial_.clear();
        }
        // This call after a plain timeout is what writes the delayed pieces.
        send_due(line, Clock::now());
    }
}

// loaded_ and last_run_ are left as they are.
void TesterSim::on_peer_gone() {
    if (!partial_.empty()) log_.line(escape_bytes(partial_));
    partial_.clear();
    outbox_.clear();
}

// partial_since_ is set by the first byte of a line, so the timeout counts from the line's start,
// not from its last byte. A line is dropped the moment it reaches 4097 bytes, and the bytes after
// that begin a new line.
void TesterSim::on_bytes(std::string_view bytes, Clock::time_point now) {
    for (char c : bytes) {
        if (partial_.empty()) partial_since_ = now;
        partial_ += c;
        if (partial_.size() > max_line_bytes) {
            log_.line(escape_bytes(partial_));
            partial_.clear();
        } else if (c == '\n') {
            const std::string line = std::move(partial_);
            partial_.clear();
            on_line(line, now);
        }
    }
}

void TesterSim::on_line(std::string_view raw, Clock::time_point now) {
    // The raw line is logged with its line end before any parsing, so ignored and unknown commands
    // also appear in the log.
    log_.line(escape_bytes(raw));

    std::string_view body = raw;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    std::string command = trim(body);
    // Only one leading ':' is removed.
    if (starts_with(command, ":")) command.erase(0, 1);

    if (command.empty()) return;
    if (command == "SAVE:FILE?") return list_programs(now);
    // 14 is the length of "SAVE:FILELOAD ".
    if (starts_with(command, "SAVE:FILELOAD ")) return file_load(trim(command.substr(14)), now);
    // An unknown name leaves loaded_ unchanged; neither case sends a reply.
    if (starts_with(command, "LOAD:")) {
        if (is_known(command.substr(5))) loaded_ = command.substr(5);
        return;
    }
    if (starts_with(command, "CONF:")) return;
    // This is tested before the general TEST: prefix, which would otherwise start a test of a
    // program named "RESULT?".
    if (command == "TEST:RESULT?") return report_result(now);
    if (starts_with(command, "TEST:")) return start_test(command.substr(5), now);
    // Matching is exact and case sensitive after trimming, so "key test" gets the unknown-command
    // error.
    if (command == "KEY TEST") return key_test(now);
    if (command == "KEY EXIT") return;
    reply(now, {{answer_latency, "ERROR: UNKNOWN COMMAND\r\n"}});
}

// The first name comes after answer_latency and each later one listing_line_gap after it. ["A",
// "B"] gives (15ms, "A\r\n") and then (5ms, "B\r\n").
void TesterSim::list_programs(Clock::time_point now) {
    const auto programs = known_programs();
    if (programs.empty()) return reply(now, {{answer_latency, "NO FILE\r\n"}});
    Pieces pieces;
    for (const auto& name : programs) pieces.emplace_back(pieces.empty() ? answer_latency : listing_line_gap, name + "\r\n");
    reply(now, std::move(pieces));
}

void TesterSim::file_load(const std::string& name, Clock::time_point now) {
    // A failed load keeps the program loaded before.
    if (!is_known(name)) return reply(now, {{answer_latency, "ERROR: FILE NOT FOUND: " + name + "\r\n"}});
    loaded_ = name;
    reply(now, {{answer_latency, "FILELOAD OK\r\n"}, {listing_line_gap, "FILE:" + name + "\r\n"}});
}

void TesterSim::key_test(Clock::time_point now) {
    // The verdict is drawn before reply() reads tester-script. With test_ms 700 and gap_ms 100,
    // add_progress() adds seven STEP lines and no remainder.
    const Verdict verdict = next_verdict();
    const std::string code = verdict_code(verdict);
    Pieces pieces{{answer_latency, "TEST START " + (loaded_.empty() ? std::string("NONE") : loaded_) + "\r\n"}};
    add_progress(pieces, std::chrono::milliseconds(config_.test_ms));
    // The verdict line arrives split, as serial reads often return it.
    pieces.emplace_back(0ms, "TestItem:" + code.substr(0, 1));
    pieces.emplace_back(3ms, code.substr(1) + "\r\nRESULT:" + verdict_word(verdict) + "\r\n");
    reply(now, std::move(pieces));
}

void TesterSim::start_test(const std::string& name, Clock::time_point now) {
    // An unknown name clears the earlier run, so the next TEST:RESULT? answers RESULT:NONE.
    if (!is_known(name)) {
        last_run_.reset();
        return;
    }
    loaded_ = name;
    // The verdict is fixed at start, so later changes to tester-verdicts do not alter this run.
    last_run_ = Run{now + std::chrono::milliseconds(config_.test_ms), next_verdict()};
}

void TesterSim::report_result(Clock::time_point now) {
    if (!last_run_) return reply(now, {{answer_latency, "RESULT:NONE\r\n"}});
    Pieces pieces;
    // `running` is the time left. With test_ms 700 started 200ms ago, it is 500ms: TESTING after
    // 15ms, then 485ms of progress (four STEP lines and an 85ms empty piece), then RESULT at once.
    // last_run_ is kept, so the result can be asked again.
    const auto running = last_run_->done - now;
    if (running > answer_latency) {
        pieces.emplace_back(answer_latency, "TESTING\r\n");
        add_progress(pieces, running - answer_latency);
        pieces.emplace_back(0ms, "RESULT:" + verdict_word(last_run_->verdict) + "\r\n");
    } else {
        pieces.emplace_back(answer_latency, "RESULT:" + verdict_word(last_run_->verdict) + "\r\n");
    }
    reply(now, std::move(pieces));
}

void TesterSim::add_progress(Pieces& pieces, Clock::duration running) const {
    // A gap_ms below 1 counts as 1ms, so the loop always ends. Step numbers restart at 1 on each
    // call, and the remainder becomes an empty piece, so the delays add up to `running`.
    const auto gap = std::chrono::milliseconds(std::max(1, config_.gap_ms));
    int step = 1;
    for (; running >= gap; running -= gap) pieces.emplace_back(gap, "STEP " + std::to_string(step++) + " OK\r\n");
    if (running > Clock::duration::zero()) pieces.emplace_back(running, "");
}

Verdict TesterSim::next_verdict() {
    // A forced verdict returns before any draw from rng_, so it does not move the random sequence.
    if (auto forced = forced_verdict()) return *forced;
    // The top 53 bits of a 64-bit draw, times 2^-53, give a double in [0, 1). With pass_rate 0.9,
    // about 90% pass; of the rest, a second draw makes 90% fail and 10% unknown.
    auto uniform = [this] { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; };
    if (uniform() < config_.pass_rate) return Verdict::pass;
    // Most parts that do not pass fail clearly; a few give no clear verdict.
    return uniform() < 0.9 ? Verdict::fail : Verdict::unknown;
}

std::optional<Verdict> TesterSim::forced_verdict() {
    return take_first_line(config_.dir / "tester-verdicts", parse_verdict);
}

std::vector<std::string> TesterSim::known_programs() const {
    // Configured names come first, in order, then names from the file that are not yet present.
    // The file is read again on every call, so edits apply to the next command.
    std::vector<std::string> programs = config_.programs;
    for (auto& name : read_lines(config_.dir / "tester-programs"))
        if (std::find(programs.begin(), programs.end(), name) == programs.end()) programs.push_back(std::move(name));
    return programs;
}

bool TesterSim::is_known(const std::string& name) const {
    const auto programs = known_programs();
    return std::find(programs.begin(), programs.end(), name) != programs.end();
}

void TesterSim::reply(Clock::time_point now, Pieces pieces) {
    // Every reply goes through the script, error replies included. The script line is parsed
    // against this reply's pieces, so its `reply` step means them.
    auto scripted = take_first_line(config_.dir / "tester-script",
                                    [&](const std::string& line) { return parse_reply_script(line, pieces); });
    if (scripted) pieces = std::move(*scripted);
    // Starting from the later of now and the last queued due time keeps replies from overlapping.
    // Each piece's delay is added to the previous piece's time.
    auto at = outbox_.empty() ? now : std::max(now, outbox_.back().due);
    for (auto& [delay, bytes] : pieces) {
        at += delay;
        outbox_.push_back({at, std::move(bytes)});
    }
}

void TesterSim::send_due(const Line& line, Clock::time_point now) {
    // Stops at the first piece not yet due; due times never decrease, so pieces go out in order.
    while (!outbox_.empty() && outbox_.front().due <= now) {
        // Without flow control a real line loses what nobody takes: a piece the
        // peer cannot take now is dropped, never waited for.
        line.write(outbox_.front().bytes);
        outbox_.pop_front();
    }
}

}  // namespace cell_sim
