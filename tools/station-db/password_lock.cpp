// password-lock shows the count of wrong passwords in a row that an account's station keeps, and
// with --clear ends it and its lock, as root: the staff's way out of a lock (the count itself only
// ends with a full login or an approved rejection). The count lives in the account's state folder:
// the kiosk account's is /var/lib/tavriner-vurovi/state (its unit's XDG_STATE_HOME), a desktop
// account's ~/.local/state; --state-dir names another.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "station_db.hpp"
#include "users/session.hpp"

namespace station_db {

namespace {

constexpr const char* kKioskAccount = "tavriner-kiosk";

std::string state_folder_of(const Options& options) {
    if (auto folder = options.value("--state-dir")) {
        if (options.has("--user")) die("--user and --state-dir name the same folder two ways: give one");
        return *folder;
    }
    const std::string account = options.value_or("--user", kKioskAccount);
    const passwd* entry = getpwnam(account.c_str());
    if (!entry || !entry->pw_dir)
        die("there is no account " + account + (options.has("--user") ? "" : " (the kiosk's): name the station's account with --user ACCOUNT"));
    const std::string home = entry->pw_dir;
    return account == kKioskAccount ? home + "/state" : home + "/.local/state";
}

}  // namespace

int password_lock(const Options& options) {
    const std::string file = state_folder_of(options) + "/tavriner_vurovi/password-guard";
    if (options.has("--clear") && geteuid() != 0) die("password-lock --clear is root's");
    rights::PasswordGuard guard(file);
    const rights::PasswordGuard::Count count = guard.count();
    const auto left = std::chrono::ceil<std::chrono::seconds>(count.locked_until - std::chrono::system_clock::now());
    std::cout << file << ": ";
    if (count.failures == 0 && left.count() <= 0) std::cout << "no wrong passwords counted";
    else
        std::cout << count.failures << " wrong password" << (count.failures == 1 ? "" : "s") << " in a row, "
                  << (left.count() > 0 ? "locked for " + std::to_string(left.count()) + " s more" : "not locked");
    std::cout << "\n";
    if (options.has("--clear")) {
        or_die(guard.clear());
        std::cout << "Cleared: the station takes passwords again, and counts from zero.\n";
    }
    return 0;
}

}  // namespace station_db
