#pragma once
// An append-only log file written one whole line per write(), so a test that
// reads it while the simulator runs never sees half a line.

#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace cell_sim {

class LineLog {
public:
    static std::expected<LineLog, std::string> open(const std::filesystem::path& path) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!fd) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
        return LineLog(std::move(fd));
    }

    void line(std::string_view text) const {
        std::string out(text);
        out += '\n';
        // A log that cannot be written must not stop the device; the bytes are lost.
        [[maybe_unused]] const auto n = ::write(fd_.get(), out.data(), out.size());
    }

private:
    explicit LineLog(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace cell_sim
