#include "common/diagnostics.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void write_line(std::FILE* stream, std::string_view line) {
    std::string text;
    for (char c : repair_utf8(line)) {
        if (c == '\0') text += "\xEF\xBF\xBD";
        else text += c;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The progress lines printed lately, while the program folds repeats.
struct Folding {
    std::chrono::milliseconds repeat, summary;
    std::unordered_map<std::string, Clock::time_point> printed;  // when each line was last printed
    std::uint64_t left_out = 0;
    Clock::time_point summarised = Clock::now();
};

std::mutex folding_guard;
std::optional<Folding> folding;  // the standard output's policy, set once by the program

// Whether `line` is printed now; also prints the summary when one is due.
bool print_now(Folding& f, const std::string& line) {
    const auto now = Clock::now();
    if (f.left_out > 0 && now - f.summarised >= f.summary) {
        write_line(stdout, "(" + std::to_string(f.left_out) + " repeated progress lines left out)");
        f.left_out = 0;
        f.summarised = now;
    }
    if (f.printed.size() > 1000) std::erase_if(f.printed, [&](const auto& p) { return now - p.second >= f.repeat; });
    auto [entry, first] = f.printed.try_emplace(line, now);
    if (!first && now - entry->second < f.repeat) {
        if (f.left_out++ == 0) f.summarised = now;
        return false;
    }
    entry->second = now;
    return true;
}

}  // namespace

void print_line(std::string_view line) {
    std::lock_guard lock(folding_guard);
    if (folding && !print_now(*folding, std::string(line))) return;
    write_line(stdout, line);
}

void print_error_line(std::string_view line) { write_line(stderr, line); }

void fold_repeated_lines(std::chrono::milliseconds repeat, std::chrono::milliseconds summary) {
    std::lock_guard lock(folding_guard);
    folding = Folding{repeat, summary, {}, 0, Clock::now()};
}
