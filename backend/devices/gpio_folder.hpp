#pragma once
// Simulated GPIO lines as a folder: one file per line, named by its GPIO number
// (DIR/23), holding "1" or "0" in ASCII with an optional trailing line feed.
// Error texts name the file and the system's reason; callers add which line and controller.
// Writers replace a line's file by rename() of a finished temporary file in the
// same folder, so a reader sees either the old or the new level, never a partial
// file. Temporary files start with a dot; line files are all digits.
//
// Header-only and independent of any one program: the simulated cell and the
// station's simulated GPIO controller share this format through it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>

namespace gpio_folder {

inline std::filesystem::path line_path(const std::filesystem::path& dir, unsigned line) {
    return dir / std::to_string(line);
}

namespace detail {

inline std::string errno_text(int err) { return std::strerror(err); }

}  // namespace detail

// The level of `line` in `dir`: true for "1", false for "0".
inline std::expected<bool, std::string> read_level(const std::filesystem::path& dir, unsigned line) {
    const auto path = line_path(dir, line);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + detail::errno_text(errno));
    char buf[8];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) return std::unexpected("cannot read " + path.string() + ": " + detail::errno_text(read_errno));

    const std::string content(buf, static_cast<std::size_t>(n));
    if (content == "1" || content == "1\n") return true;
    if (content == "0" || content == "0\n") return false;
    return std::unexpected("unexpected content in " + path.string() + " (expected \"0\" or \"1\")");
}

// Sets `line` in `dir` to `high`, creating the line's file when it does not exist.
inline std::expected<void, std::string> write_level(const std::filesystem::path& dir, unsigned line, bool high) {
    const auto path = line_path(dir, line);
    std::string tmp = (dir / ("." + std::to_string(line) + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot create a file in " + dir.string() + ": " + detail::errno_text(errno));

    const char content[2] = {high ? '1' : '0', '\n'};
    ssize_t n;
    do {
        n = ::write(fd, content, sizeof content);
    } while (n < 0 && errno == EINTR);
    const bool written = n == static_cast<ssize_t>(sizeof content);
    const int write_errno = written ? 0 : (n < 0 ? errno : EIO);
    // mkstemp creates 0600; line files are readable by every process of the cell.
    ::fchmod(fd, 0644);
    const int close_rc = ::close(fd);
    const int close_errno = errno;
    if (!written || close_rc != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected("cannot write " + tmp + ": " + detail::errno_text(written ? close_errno : write_errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected("cannot replace " + path.string() + ": " + detail::errno_text(err));
    }
    return {};
}

}  // namespace gpio_folder
