#pragma once
// The simulated GPIO controller for one test program: a temporary folder with the settings file
// this process reads (CELL/config/tavriner_vurovi/station.conf, "[gpio] simulated=CELL/gpio"),
// the line files in CELL/gpio, and a watch on the writes to them.
//
// The GPIO lines are claimed once per process, so a program builds one cell before its first
// `gpio` call and keeps it (see shared_cell()).
#include <sys/inotify.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "common/settings_file.hpp"
#include "devices/gpio_lines.hpp"

namespace fs = std::filesystem;

class GpioSimCell {
public:
    // With `make_gpio_folder` false the controller's folder does not exist yet.
    explicit GpioSimCell(bool make_gpio_folder = true) {
        std::string pattern = (fs::temp_directory_path() / "gpio-cell.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        gpio = dir / "gpio";
        fs::create_directories(dir / "config/tavriner_vurovi");
        std::ofstream(dir / "config/tavriner_vurovi/station.conf") << "[gpio]\nsimulated=" << gpio.string() << "\n";
        settings_ = std::make_unique<StationSettings>(std::vector<std::string>{dir / "config/tavriner_vurovi/station.conf"});
        lines_ = std::make_unique<gpio_lines::Lines>(*settings_);
        if (make_gpio_folder) make_folder();
    }
    ~GpioSimCell() {
        lines_.reset();
        if (watch_ >= 0) ::close(watch_);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    GpioSimCell(const GpioSimCell&) = delete;
    GpioSimCell& operator=(const GpioSimCell&) = delete;

    // Creates CELL/gpio and starts counting the line files written into it.
    void make_folder() {
        fs::create_directories(gpio);
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || inotify_add_watch(watch_, gpio.c_str(), IN_MOVED_TO) < 0)
            throw std::runtime_error("cannot watch " + gpio.string());
    }

    // A line file's content; "missing" when there is none.
    std::string content(unsigned line) const {
        std::ifstream file(gpio / std::to_string(line));
        if (!file) return "missing";
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void write_raw(unsigned line, const std::string& content) const {
        std::ofstream(gpio / std::to_string(line), std::ios::trunc) << content;
    }

    // Drives an input from another process, as a person does with the simulated cell.
    void drive_from_outside(unsigned line, bool high) const {
#ifdef CELL_SIM
        const std::string command = std::string(CELL_SIM) + " gpio --dir " + dir.string() + " set " +
                                    std::to_string(line) + (high ? " 1" : " 0");
#else
        const std::string file = (gpio / std::to_string(line)).string();
        const std::string command = std::string("printf '") + (high ? "1" : "0") + "\\n' > " + file + ".tmp && mv " +
                                    file + ".tmp " + file;
#endif
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    // How many times each line file has been replaced since the folder was made (or the last
    // call), counting what arrives within `settle`. The kernel folds two replacements of the same
    // file in a row into one count when nobody read in between.
    std::map<std::string, int> writes(std::chrono::milliseconds settle = std::chrono::milliseconds(50)) {
        std::map<std::string, int> counts;
        const auto deadline = std::chrono::steady_clock::now() + settle;
        for (;;) {
            drain(counts);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return counts;
            pollfd entry{watch_, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
        }
    }

    // Waits until the line's file has been replaced once more; false after `timeout`.
    bool wait_for_write(unsigned line, std::chrono::milliseconds timeout) {
        const std::string name = std::to_string(line);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::map<std::string, int> counts;
        while (counts[name] == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{watch_, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
            drain(counts);
        }
        return true;
    }

    // The station's eight lines on this cell's controller.
    gpio_lines::Lines& lines() { return *lines_; }

    fs::path dir;
    fs::path gpio;

private:
    std::unique_ptr<StationSettings> settings_;
    std::unique_ptr<gpio_lines::Lines> lines_;
    void drain(std::map<std::string, int>& counts) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(watch_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] != '.') ++counts[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int watch_ = -1;
};
