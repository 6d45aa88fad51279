/*
 * Sets up the listening unix socket for a simulated device. open binds it first at PATH.tmp, and
 * publish moves it to PATH, so a peer that finds PATH finds a socket that already listens. open
 * checks the address length, binds, limits the file to its owner, records its device and inode,
 * and listens with a backlog of one; after bind, each failure unlinks the temporary file. The
 * destructor unlinks the current name only if it is still the file this object bound.
 */
#include "socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cell_sim {

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

SocketDevice::SocketDevice(UniqueFd listener, std::filesystem::path path, std::filesystem::path file, dev_t dev, ino_t ino)
    : listener_(std::move(listener)), path_(std::move(path)), file_(std::move(file)), dev_(dev), ino_(ino) {}

std::expected<std::unique_ptr<SocketDevice>, std::string> SocketDevice::open(const std::filesystem::path& path) {
    // The temporary name must fit the address as well.
    const std::filesystem::path tmp = path.string() + ".tmp";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the ".tmp" suffix and a terminating NUL as well; with a 108-byte
    // sun_path, as on Linux, PATH may be at most 108 - 1 - 4 = 103 bytes.
    const std::size_t longest = sizeof address.sun_path - 1 - (tmp.native().size() - path.native().size());
    if (path.native().size() > longest)
        return std::unexpected("socket path too long: " + path.string() + " (at most " + std::to_string(longest) + " bytes)");
    // The NUL is not copied; the zero-initialised address already supplies it.
    std::memcpy(address.sun_path, tmp.c_str(), tmp.native().size());

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected(failure("socket"));
    ::unlink(tmp.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(failure("bind " + tmp.string()));
    // failure reads errno before unlink can change it, so the reported error is the one from the
    // failed step.
    auto undo = [&](const std::string& what) {
        const auto error = failure(what);
        ::unlink(tmp.c_str());
        return std::unexpected(error);
    };
    struct stat file {};
    if (::chmod(tmp.c_str(), 0600) != 0) return undo("chmod " + tmp.string());
    // The device and inode identify this socket file across the rename, so the destructor can tell
    // it apart from one another process puts at the same path.
    if (::stat(tmp.c_str(), &file) != 0) return undo("stat " + tmp.string());
    // One peer is served at a time; the next ones wait their turn in a short queue.
    if (::listen(listener.get(), 1) != 0) return undo("listen on " + tmp.string());
    return std::unique_ptr<SocketDevice>(new SocketDevice(std::move(listener), path, tmp, file.st_dev, file.st_ino));
}

std::expected<void, std::string> SocketDevice::publish() {
    // From here on file_ names the published path, which is the name the destructor checks and
    // unlinks.
    if (::rename(file_.c_str(), path_.c_str()) != 0) return std::unexpected(failure("rename " + file_.string()));
    file_ = path_;
    return {};
}

SocketDevice::~SocketDevice() {
    struct stat file {};
    // stat follows the current name; a socket that another simulator has since bound there has a
    // different device or inode and is left in place.
    if (::stat(file_.c_str(), &file) == 0 && file.st_dev == dev_ && file.st_ino == ino_) ::unlink(file_.c_str());
}

}  // namespace cell_sim
