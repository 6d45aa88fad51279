#include "devices/gpio_sim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace gpio_lines {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::strerror(error); }

// The level in a line's file, or nothing when the file does not exist.
Result<std::optional<bool>> read_level_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<bool>();
        return fail("cannot open " + path.string() + ": " + errno_text(errno));
    }
    char buffer[8];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    const int read_error = errno;
    ::close(fd);
    if (n < 0) return fail("cannot read " + path.string() + ": " + errno_text(read_error));
    const std::string content(buffer, static_cast<std::size_t>(n));
    if (content == "1" || content == "1\n") return std::optional<bool>(true);
    if (content == "0" || content == "0\n") return std::optional<bool>(false);
    return fail("unexpected content in " + path.string() + " (expected \"0\" or \"1\")");
}

// Replaces the line's file in one rename() of a finished temporary file beside it.
Result<void> write_level_file(const fs::path& folder, unsigned number, bool high) {
    const fs::path path = folder / std::to_string(number);
    std::string temporary = (folder / ("." + std::to_string(number) + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a file in " + folder.string() + ": " + errno_text(errno));
    const char content[2] = {high ? '1' : '0', '\n'};
    ssize_t n;
    do {
        n = ::write(fd, content, sizeof content);
    } while (n < 0 && errno == EINTR);
    const int write_error = n < 0 ? errno : EIO;
    const bool written = n == static_cast<ssize_t>(sizeof content);
    ::fchmod(fd, 0644);  // mkostemp makes 0600; every process of the cell reads the lines
    const int closed = ::close(fd);
    const int close_error = errno;
    if (!written || closed != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write " + temporary + ": " + errno_text(written ? close_error : write_error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return fail("cannot replace " + path.string() + ": " + errno_text(rename_error));
    }
    return {};
}

class FolderLine final : public GpioLine {
public:
    FolderLine(fs::path folder, unsigned number, std::string controller)
        : folder_(std::move(folder)), number_(number), controller_(std::move(controller)) {}

    Result<void> drive(bool high) override {
        auto written = write_level_file(folder_, number_, high);
        if (!written) return fail(line_error("drive", number_, controller_, written.error()));
        return {};
    }

    Result<bool> read() override {
        auto level = read_level_file(folder_ / std::to_string(number_));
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
        auto line = std::make_unique<FolderLine>(folder_, number, controller_);
        auto driven = write_level_file(folder_, number, false);
        if (!driven) return fail(line_error("claim", number, controller_, driven.error()));
        return line;
    }

    Result<std::unique_ptr<GpioLine>> claim_input_pull_down(unsigned number) override {
        auto line = std::make_unique<FolderLine>(folder_, number, controller_);
        auto level = read_level_file(folder_ / std::to_string(number));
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
    if (!S_ISDIR(status.st_mode)) return fail(controller_error(controller, errno_text(ENOTDIR)));
    return std::make_unique<Folder>(folder, controller);
}

}  // namespace gpio_lines
