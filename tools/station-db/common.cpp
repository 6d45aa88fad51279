/*
 * Shared helpers of station-db: a fatal exit with a message, a password prompt with echo switched
 * off, a check of a name's characters and length, and the station context built from the
 * environment or a --config file. Most commands start from station_of and report any failure
 * through die or or_die.
 */
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "station_db.hpp"

namespace station_db {

// std::exit ends the process with status 1 without unwinding the stack, so destructors of callers'
// local objects do not run.
void die(const std::string& text) {
    std::cerr << "station-db: " << text << "\n";
    std::exit(1);
}

void or_die(const Result<void>& result) {
    if (!result) die(result.error());
}

std::string ask_without_echo(const std::string& prompt) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) die("cannot switch off the terminal's echo");
    // EchoBack restores the saved terminal state on every way out of this function once it exists,
    // exceptions included.
    struct EchoBack {
        termios state;
        ~EchoBack() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &state); }
    } echo_back{saved};
    termios silent = saved;
    // Only ECHO is cleared: canonical mode stays on, so getline still reads one whole line ended
    // by Enter.
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) die("cannot switch off the terminal's echo");
    std::cerr << prompt << std::flush;
    std::string line;
    std::getline(std::cin, line);
    // The Enter key was not echoed, so the next output would otherwise continue on the prompt's
    // line.
    std::cerr << "\n";
    return line;
}

bool made_of(const std::string& text, std::size_t longest, std::string_view others) {
    auto allowed = [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               others.find(c) != std::string_view::npos;
    };
    // Empty text fails, and so does text that is too long: made_of("ab-1", 4, "-") is true, and
    // with a limit of 3 it is false.
    return !text.empty() && text.size() <= longest && std::all_of(text.begin(), text.end(), allowed);
}

std::unique_ptr<bridge::StationContext> station_of(const Options& options) {
    bridge::StationPlaces places = bridge::StationPlaces::from_environment();
    if (auto given = options.value("--config")) {
        // A given --config replaces every settings file from the environment, and it must be
        // readable before anything is opened.
        const std::filesystem::path file = std::filesystem::absolute(*given);
        if (access(file.c_str(), R_OK) != 0) die("cannot read " + file.string() + ": " + std::strerror(errno));
        places.settings_files = {file.string()};
    }
    return std::make_unique<bridge::StationContext>(places);
}

}  // namespace station_db
