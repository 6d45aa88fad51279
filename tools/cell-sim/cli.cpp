/*
 * Parses cell-sim's command line into an Invocation: the first word picks run or gpio, and the
 * rest goes to that command's parser. Run options fill RunOptions, with each number fully parsed
 * and range-checked. The gpio command needs --dir DIR first and keeps the words after it. Every
 * failure comes back as an error text rather than an exception.
 */
#include "cli.hpp"

#include <charconv>
#include <random>

namespace cell_sim {

const char* const usage =
    "usage: cell-sim run --dir DIR [--programs a,b,c] [--seed N] [--pass-rate R]\n"
    "                    [--test-ms MS] [--gap-ms MS] [--sockets]\n"
    "       cell-sim gpio --dir DIR set LINE 0|1\n"
    "       cell-sim gpio --dir DIR pulse LINE MS\n"
    "       cell-sim gpio --dir DIR show\n";

namespace {

// Accepts the text only if from_chars consumes all of it and the value lies within [min, max]. For
// example, "12x", "" or an out-of-range value all give the same error naming the option.
template <class T>
std::expected<T, std::string> number(const std::string& option, const std::string& text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::unexpected("bad value for " + option + ": \"" + text + "\"");
    return value;
}

// Splits on commas and drops empty pieces, so "a,,b," gives {a, b} and "" gives nothing. The loop
// runs while start <= size, so a last piece without a trailing comma is taken; find returns npos
// there, clamped to size.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

std::expected<RunOptions, std::string> parse_run(const std::vector<std::string>& args) {
    RunOptions run;
    // Set before the loop so a later --seed overrides it; without --seed, each run gets a
    // different seed.
    run.tester.seed = std::random_device{}();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--sockets") {
            run.sockets = true;
            continue;
        }
        // Every option but --sockets takes the next word as its value, so an option at the end
        // with nothing after it is refused.
        if (i + 1 >= args.size()) return std::unexpected("missing value for " + option);
        const std::string& value = args[++i];
        if (option == "--dir") {
            run.dir = value;
        } else if (option == "--programs") {
            run.tester.programs = split_names(value);
        } else if (option == "--seed") {
            auto n = number<std::uint64_t>(option, value, 0, UINT64_MAX);
            if (!n) return std::unexpected(n.error());
            run.tester.seed = *n;
        } else if (option == "--pass-rate") {
            auto n = number<double>(option, value, 0.0, 1.0);
            if (!n) return std::unexpected(n.error());
            run.tester.pass_rate = *n;
        } else if (option == "--test-ms") {
            auto n = number<int>(option, value, 0, 600'000);
            if (!n) return std::unexpected(n.error());
            run.tester.test_ms = *n;
        } else if (option == "--gap-ms") {
            // Unlike --test-ms, which allows 0, the gap must be at least 1 ms.
            auto n = number<int>(option, value, 1, 60'000);
            if (!n) return std::unexpected(n.error());
            run.tester.gap_ms = *n;
        } else {
            return std::unexpected("unknown option " + option);
        }
    }
    // --dir is the only required option; all others keep the defaults of RunOptions and
    // TesterConfig.
    if (run.dir.empty()) return std::unexpected(std::string("missing --dir"));
    return run;
}

std::expected<GpioInvocation, std::string> parse_gpio(const std::vector<std::string>& args) {
    // --dir DIR must be the first two words; whatever follows is passed on without any checks
    // here.
    if (args.size() < 2 || args[0] != "--dir") return std::unexpected(std::string("missing --dir"));
    return GpioInvocation{args[1], std::vector<std::string>(args.begin() + 2, args.end())};
}

}  // namespace

// argv holds the words after the program name, so argv[0] is the command.
std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("missing command"));
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (argv[0] == "run") return parse_run(rest);
    if (argv[0] == "gpio") return parse_gpio(rest);
    return std::unexpected("unknown command " + argv[0]);
}

}  // namespace cell_sim
