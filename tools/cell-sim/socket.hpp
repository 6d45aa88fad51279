#pragma once
// A unix stream socket for one simulated device, for a peer that connects instead of opening a
// pty (a virtual machine's serial adapter, whose bytes its host hands to a socket). The socket
// listens under a temporary name beside its path and publish() renames it to the path, so a
// socket file that exists answers, and a stale one from an earlier run is replaced in one
// rename(). Only the owner may connect (mode 0600). The file goes when the device does.

#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace cell_sim {

class SocketDevice {
public:
    static std::expected<std::unique_ptr<SocketDevice>, std::string> open(const std::filesystem::path& path);

    SocketDevice(const SocketDevice&) = delete;
    SocketDevice& operator=(const SocketDevice&) = delete;
    // Removes the socket file if it is still this socket's.
    ~SocketDevice();

    // Moves the listening socket's file to its path.
    std::expected<void, std::string> publish();

    int listener() const { return listener_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    SocketDevice(UniqueFd listener, std::filesystem::path path, std::filesystem::path file, dev_t dev, ino_t ino);

    UniqueFd listener_;
    std::filesystem::path path_;
    std::filesystem::path file_;   // where the socket file is now: the temporary name, then path_
    dev_t dev_;                    // the socket file's identity, so only our own is removed
    ino_t ino_;
};

}  // namespace cell_sim
