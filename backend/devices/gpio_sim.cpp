/*
 * Backs the station's lines with a simulated controller: files in a folder, one per GPIO number,
 * in the gpio_folder format. open_gpio_folder only checks that the path exists and is a directory,
 * then returns a Folder. Its claims return FolderLine objects that hold just the folder, number
 * and controller name, so nothing stays open between calls and each drive or read goes to the file
 * anew.
 */
#include "devices/gpio_sim.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "devices/gpio_folder.hpp"

namespace gpio_lines {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::strerror(error); }

// The level in a line's file, or nothing when the file does not exist (nothing drives the input).
Result<std::optional<bool>> read_level_file(const fs::path& folder, unsigned number) {
    std::error_code unknown;  // anything but a missing file is for the read to report
    if (!fs::exists(gpio_folder::line_path(folder, number), unknown) && !unknown) return std::optional<bool>();
    auto level = gpio_folder::read_level(folder, number);
    if (!level) return fail(level.error());
    return std::optional<bool>(*level);
}

class FolderLine final : public GpioLine {
public:
    FolderLine(fs::path folder, unsigned number, std::string controller)
        : folder_(std::move(folder)), number_(number), controller_(std::move(controller)) {}

    // A failure carries write_level's text about the temporary file or folder, wrapped as "Cannot
    // drive GPIO line N on simulated GPIO folder ...".
    Result<void> drive(bool high) override {
        auto written = gpio_folder::write_level(folder_, number_, high);
        if (!written) return fail(line_error("drive", number_, controller_, written.error()));
        return {};
    }

    Result<bool> read() override {
        auto level = read_level_file(folder_, number_);
        if (!level) return fail(line_error("read", number_, controller_, level.error()));
        return level->value_or(false);  // nothing drives it: the pull-down holds it low
    }

private:
    fs::path folder_;
    unsigned number_;
    std::string controller_;
};

class Folder final : public GpioController {
public:
    Folder(fs::path folder, std::string controller) : folder_(std::move(folder)), controller_(std::move(controller)) {}

    Result<std::unique_ptr<GpioLine>> claim_output_low(unsigned number) override {
        // The line is built first and returned only when its file could be set to 0; that write
        // also creates the file when it is missing.
        auto line = std::make_unique<FolderLine>(folder_, number, controller_);
        auto driven = gpio_folder::write_level(folder_, number, false);
        if (!driven) return fail(line_error("claim", number, controller_, driven.error()));
        return line;
    }

    Result<std::unique_ptr<GpioLine>> claim_input_pull_down(unsigned number) override {
        auto line = std::make_unique<FolderLine>(folder_, number, controller_);
        // The input's file is not created here: a missing file is accepted, but an existing one
        // must read "0" or "1" or the claim fails.
        auto level = read_level_file(folder_, number);
        if (!level) return fail(line_error("claim", number, controller_, level.error()));
        return line;
    }

private:
    fs::path folder_;
    std::string controller_;
};

}  // namespace

Result<std::unique_ptr<GpioController>> open_gpio_folder(const fs::path& folder) {
    const std::string controller = "simulated GPIO folder " + folder.string();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return fail(controller_error(controller, errno_text(errno)));
    // A path that exists but is not a directory gets the ENOTDIR text, as if the system had
    // reported it.
    if (!S_ISDIR(status.st_mode)) return fail(controller_error(controller, errno_text(ENOTDIR)));
    return std::make_unique<Folder>(folder, controller);
}

}  // namespace gpio_lines
