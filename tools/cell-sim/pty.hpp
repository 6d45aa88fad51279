#pragma once
// A pseudo-terminal for one simulated device. The simulator owns the master
// side; the station opens the slave through a stable symlink. A slave fd is kept
// open here for the device's whole life, so the station may open and close the
// slave as often as it likes without the pty hanging up in between.

#include "common/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace cell_sim {

class PtyDevice {
public:
    // Opens a master/slave pair in raw mode (bytes pass unchanged, no echo).
    static std::expected<std::unique_ptr<PtyDevice>, std::string> open();

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;
    // Removes the symlink if it still points at this pty.
    ~PtyDevice();

    // Points `link` at the slave, replacing whatever was there in one rename().
    std::expected<void, std::string> publish(const std::filesystem::path& link);

    int master() const { return master_.get(); }
    const std::string& slave_path() const { return slave_path_; }

private:
    PtyDevice(UniqueFd master, UniqueFd slave, std::string slave_path);

    UniqueFd master_;
    UniqueFd slave_;
    std::string slave_path_;
    std::filesystem::path link_;
};

}  // namespace cell_sim
