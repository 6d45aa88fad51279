/*
 * Implements the gpio subcommands and the setup of the simulated lines on top of gpio_folder,
 * which keeps one file per line in DIR/gpio. prepare_gpio creates the folder and writes a low
 * level only for input lines that have no file yet, so a level set before a run survives it.
 * gpio_command parses set, pulse or show, writes or reads levels through gpio_folder and returns a
 * process exit status, with errors on stderr.
 */
#include "gpio_sim.hpp"

#include "devices/gpio_folder.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <expected>
#include <iostream>
#include <optional>
#include <thread>

namespace cell_sim {

namespace {

// Only these lines get a file at startup; any other line appears only once it is set or pulsed.
constexpr unsigned input_lines[] = {23, 24};

// Accepts only a whole string of decimal digits no greater than max: with max 65535, "", "12x",
// "-1" and "70000" all give nullopt.
std::optional<unsigned> parse_number(const std::string& text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

int fail(const std::string& message) {
    std::cerr << "cell-sim gpio: " << message << '\n';
    return 1;
}

int set_line(const std::filesystem::path& dir, unsigned line, bool high) {
    if (auto written = gpio_folder::write_level(dir, line, high); !written) return fail(written.error());
    return 0;
}

// Lists only the entries named by a line number, skipping other files. It prints "LINE LEVEL"
// sorted numerically, so 9 comes before 10, or "LINE ? reason" for a file that cannot be read, and
// still returns 0.
int show(const std::filesystem::path& dir) {
    std::error_code ec;
    std::vector<unsigned> lines;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (auto line = parse_number(entry.path().filename().string(), 65535)) lines.push_back(*line);
    // A missing or unreadable folder ends the loop at once with ec set and is reported here.
    if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
    std::sort(lines.begin(), lines.end());
    for (unsigned line : lines) {
        const auto level = gpio_folder::read_level(dir, line);
        if (level) std::cout << line << ' ' << (*level ? 1 : 0) << '\n';
        else std::cout << line << " ? " << level.error() << '\n';
    }
    return 0;
}

}  // namespace

std::filesystem::path gpio_dir(const std::filesystem::path& cell_dir) { return cell_dir / "gpio"; }

std::expected<void, std::string> prepare_gpio(const std::filesystem::path& cell_dir) {
    const auto dir = gpio_dir(cell_dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    // A line whose file already exists keeps its level, so starting the simulator again does not
    // reset a level set from outside.
    for (unsigned line : input_lines)
        if (!std::filesystem::exists(gpio_folder::line_path(dir, line), ec))
            if (auto written = gpio_folder::write_level(dir, line, false); !written) return written;
    return {};
}

int gpio_command(const std::filesystem::path& cell_dir, const std::vector<std::string>& args) {
    const auto dir = gpio_dir(cell_dir);
    if (args.size() == 1 && args[0] == "show") return show(dir);

    if (args.size() != 3 || (args[0] != "set" && args[0] != "pulse"))
        return fail("expected: set LINE 0|1, pulse LINE MS, or show");
    const auto line = parse_number(args[1], 65535);
    if (!line) return fail("bad line number \"" + args[1] + "\"");
    std::error_code ec;
    // The error is not checked here; a folder that still cannot be written shows up as a
    // write_level failure.
    std::filesystem::create_directories(dir, ec);

    if (args[0] == "set") {
        if (args[2] != "0" && args[2] != "1") return fail("bad level \"" + args[2] + "\" (expected 0 or 1)");
        return set_line(dir, *line, args[2] == "1");
    }
    const auto ms = parse_number(args[2], 3'600'000);
    if (!ms) return fail("bad duration \"" + args[2] + "\" (milliseconds)");
    if (int rc = set_line(dir, *line, true); rc != 0) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    return set_line(dir, *line, false);
}

}  // namespace cell_sim
