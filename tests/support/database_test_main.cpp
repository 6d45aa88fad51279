// The main of every test program that uses the private database server: before any test runs, the
// process takes a database of its own for its whole life, so that page tests can run side by side.
//
// The server's first database (settings in $XDG_CONFIG_HOME, as ctest sets it) belongs to the
// database and device tests, which also run one at a time among themselves (CTest's resource lock)
// and name it. A page test (STATION_OWN_DATABASE) takes one of the further databases the server
// was started with (settings in $XDG_CONFIG_HOME-K, K = 1, 2, ...), held by a lock on the file
// DIR/slot-K.lock, and with it the K-th virtual screen of $STATION_TEST_DISPLAYS when there is
// one, so that its window meets no other test's window, focus or screenshot. Without further
// databases every test waits for the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;

// Holds the lock of `path` for the life of the process (the descriptor is never closed).
bool lock(const fs::path& path, bool wait) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    close(fd);
    return false;
}

fs::path slot_lock(const fs::path& config, int slot) {
    return config.parent_path() / ("slot-" + std::to_string(slot) + ".lock");
}

std::string slot_config(const fs::path& config, int slot) { return config.string() + "-" + std::to_string(slot); }

void use_slot(const fs::path& config, int slot) {
    setenv("XDG_CONFIG_HOME", slot_config(config, slot).c_str(), 1);
    const char* listed = std::getenv("STATION_TEST_DISPLAYS");
    std::istringstream words(listed ? listed : "");
    const std::vector<std::string> displays{std::istream_iterator<std::string>(words), {}};
    if (static_cast<std::size_t>(slot) <= displays.size()) setenv("DISPLAY", displays[slot - 1].c_str(), 1);
}

void take_database(const fs::path& config, bool own_database) {
    int slots = 0;
    while (own_database && fs::exists(slot_config(config, slots + 1) + "/tavriner_vurovi/station.conf")) ++slots;
    if (slots == 0) {
        lock(slot_lock(config, 0), true);
        return;
    }
    for (int slot = 1; slot <= slots; ++slot)
        if (lock(slot_lock(config, slot), false)) return use_slot(config, slot);
    // ctest runs more page tests at once than there are databases: wait for one.
    const int slot = 1 + static_cast<int>(getpid() % slots);
    lock(slot_lock(config, slot), true);
    use_slot(config, slot);
}

}  // namespace

int main(int argc, char** argv) {
    // Test discovery runs the program without the server's settings: nothing to take.
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        take_database(config, STATION_OWN_DATABASE);
        test_db::keep_state_beside_settings();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
