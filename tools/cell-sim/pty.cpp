/*
 * Creates a pseudo-terminal pair for a simulated device and publishes its slave under a stable
 * symlink. open calls posix_openpt, grantpt, unlockpt and ptsname_r in the order the pty interface
 * requires. It then opens the slave itself to set raw mode and keep it open, and makes the master
 * non-blocking; a failing step returns the call's name with strerror. publish swaps the symlink in
 * with rename, and the destructor removes it only while it still points at this slave.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace cell_sim {

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

PtyDevice::PtyDevice(UniqueFd master, UniqueFd slave, std::string slave_path)
    : master_(std::move(master)), slave_(std::move(slave)), slave_path_(std::move(slave_path)) {}

std::expected<std::unique_ptr<PtyDevice>, std::string> PtyDevice::open() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return std::unexpected(failure("posix_openpt"));
    if (::grantpt(master.get()) != 0) return std::unexpected(failure("grantpt"));
    if (::unlockpt(master.get()) != 0) return std::unexpected(failure("unlockpt"));
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return std::unexpected(failure("ptsname_r"));

    // This slave fd lives as long as the device. Raw mode set through it applies to the terminal
    // itself, so the station's later opens see the same settings.
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return std::unexpected(failure(std::string("open ") + name));
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) return std::unexpected(failure("tcgetattr"));
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) return std::unexpected(failure("tcsetattr"));

    // Never block the device's loop on a peer that stops reading.
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(failure("fcntl"));

    return std::unique_ptr<PtyDevice>(new PtyDevice(std::move(master), std::move(slave), name));
}

std::expected<void, std::string> PtyDevice::publish(const std::filesystem::path& link) {
    // The pid in the temporary name keeps two simulators publishing the same link from clashing. A
    // leftover name is unlinked first because symlink will not replace an existing file.
    const std::filesystem::path tmp = link.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(slave_path_.c_str(), tmp.c_str()) != 0) return std::unexpected(failure("symlink " + tmp.string()));
    // rename replaces any existing link in one step, so the path never goes missing for the
    // station.
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        const auto error = failure("rename " + tmp.string());
        ::unlink(tmp.c_str());
        return std::unexpected(error);
    }
    link_ = link;
    return {};
}

PtyDevice::~PtyDevice() {
    if (link_.empty()) return;
    std::error_code ec;
    // If another simulator has since published its own pty at this link, the link points elsewhere
    // and is left alone.
    if (std::filesystem::read_symlink(link_, ec) == slave_path_) ::unlink(link_.c_str());
}

}  // namespace cell_sim
