/*
 * Decides, for the station's window, whether a command may run, and records what its outcome
 * changes. admit is called before a command and settle after it; both do nothing until
 * bind_to_window has been called, so the station's tools pass unchecked. Session keeps three
 * things under one mutex: the signed-in user, the user a password login found but login_update has
 * not yet confirmed, and a pending rejection approver. PasswordGuard keeps the run of wrong
 * passwords in a file and is called outside the session's lock, under its own mutex.
 */
#include "common/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/diagnostics.hpp"
#include "common/unique_fd.hpp"

namespace rights {

using std::chrono::seconds;
using std::chrono::system_clock;

// ---- Refusals ----

namespace {

// The wording here follows role_may case by case, so a role added to one switch needs the same
// change in the other.
std::string_view roles_of(Allow allow) {
    switch (allow) {
        case Allow::login_page: return "anyone";
        case Allow::signed_in: return "a signed-in user";
        case Allow::supervisor: return "Supervisor, Admin and QC";
        case Allow::admin: return "Admin and QC";
    }
    return "";
}

// login_page and signed_in pass any role here; admit itself refuses signed_in when nobody is
// signed in. Role names are compared exactly as written.
bool role_may(Allow allow, std::string_view role) {
    switch (allow) {
        case Allow::login_page:
        case Allow::signed_in: return true;
        case Allow::supervisor: return role == "Supervisor" || role == "Admin" || role == "QC";
        case Allow::admin: return role == "Admin" || role == "QC";
    }
    return false;
}

}  // namespace

std::string not_signed_in(std::string_view command) {
    return "Nobody is logged in: log in on the login page to use " + std::string(command) + ".";
}

std::string role_refused(std::string_view command, Allow allow, std::string_view role) {
    return std::string(command) + " is for " + std::string(roles_of(allow)) + " only (logged in as " +
           std::string(role) + ").";
}

std::string login_not_found(std::string_view username, std::string_view role) {
    return "login_update refused: " + std::string(username) + " (" + std::string(role) +
           ") has not just logged in with a password.";
}

std::string locked_out(seconds wait) {
    return "Too many wrong passwords: try again in " + std::to_string(wait.count()) + " s.";
}

// ---- PasswordGuard ----

PasswordGuard::PasswordGuard(std::string file, Clock now) : file_(std::move(file)), now_(std::move(now)) {}

// With 5 free attempts and a 30 s first wait: 4 failures give 0 s, 5 give 30 s, 6 give 60 s and 9
// give 480 s. 10 would give 960 s and is cut to the 900 s longest wait. Capping the shift at 10
// keeps it small however large failures grows.
seconds PasswordGuard::wait_after(int failures) {
    if (failures < kFreeAttempts) return seconds(0);
    const int doublings = std::min(failures - kFreeAttempts, 10);  // 30 s << 5 already passes 15 min
    return std::min(seconds(kFirstWait.count() << doublings), kLongestWait);
}

// The file is read on every call, so a lock written before a restart still holds. A fresh count's
// locked_until is the epoch and never refuses.
Result<void> PasswordGuard::may_try() const {
    std::lock_guard lock(mutex_);
    const Count count = read();
    const auto now = now_();
    if (now >= count.locked_until) return {};
    // Whole seconds, rounded up: "0 s" is never shown while still locked.
    const auto left = std::chrono::ceil<seconds>(count.locked_until - now);
    return fail(locked_out(left));
}

// The read, the increment and the write share one lock, so two wrong passwords at once cannot both
// read the same count. Below the fifth failure only the count changes and locked_until is kept.
void PasswordGuard::wrong() {
    std::lock_guard lock(mutex_);
    Count count = read();
    ++count.failures;
    const seconds wait = wait_after(count.failures);
    if (wait > seconds(0)) {
        count.locked_until = now_() + wait;
        print_error_line("Password attempts locked for " + std::to_string(wait.count()) + " s after " +
                         std::to_string(count.failures) + " wrong passwords in a row");
    }
    write(count);
}

// Writes only when there is a count to clear, so a run of right passwords does no file writes.
void PasswordGuard::right() {
    std::lock_guard lock(mutex_);
    if (read().failures != 0) write(Count{});
}

// The file holds one line: the count and the end of the lock in seconds since 1970. A missing or
// unreadable file is a count of zero.
PasswordGuard::Count PasswordGuard::read() const {
    // Anything but two numbers, with a failure count from 0 to 999999, leaves the zero count, so a
    // damaged file means no lock. The "e" flag sets close-on-exec.
    Count count;
    std::FILE* file = std::fopen(file_.c_str(), "re");
    if (!file) return count;
    long long failures = 0, until = 0;
    if (std::fscanf(file, "%lld %lld", &failures, &until) == 2 && failures >= 0 && failures < 1000000) {
        count.failures = static_cast<int>(failures);
        count.locked_until = system_clock::time_point(seconds(until));
    }
    std::fclose(file);
    return count;
}

// Written whole to a new file and renamed over the old one; the account's alone (0600).
void PasswordGuard::write(const Count& count) const {
    const std::filesystem::path path(file_);
    std::error_code ignored;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // A leftover .new is removed first so that O_EXCL can create it afresh. O_NOFOLLOW refuses to
    // open a symbolic link at that name.
    const std::string next = file_ + ".new";
    unlink(next.c_str());
    UniqueFd fd(open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        print_error_line("Cannot keep the wrong-password count in " + file_);
        return;
    }
    const auto until = std::chrono::duration_cast<seconds>(count.locked_until.time_since_epoch()).count();
    const std::string line = std::to_string(count.failures) + " " + std::to_string(until) + "\n";
    // The fsync comes before the rename so the name never points at a line that has not reached
    // the disk. On any failure the old file is left as it was, so this attempt goes uncounted.
    const bool written = ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                         fsync(fd.get()) == 0;
    if (!written || rename(next.c_str(), file_.c_str()) != 0) {
        print_error_line("Cannot keep the wrong-password count in " + file_);
        unlink(next.c_str());
    }
}

// ---- Session ----

Session::Session(std::string account, std::string guard_file, PasswordGuard::Clock now)
    : account_(std::move(account)), guard_(std::move(guard_file), std::move(now)) {}

// Session has no call that clears window_, so once bound a process never returns to the tools'
// unchecked mode.
void Session::bind_to_window() {
    std::lock_guard lock(mutex_);
    window_ = true;
}

bool Session::bound_to_window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

namespace {

bool checks_password(std::string_view command) { return command == "login" || command == "verify_rejection_password"; }

// A missing key, non-object args or a non-string value each give "", so a login_update without its
// fields names User{"", ""}.
std::string text_member(const nlohmann::ordered_json& args, const char* key) {
    auto member = args.is_object() ? args.find(key) : args.end();
    return member != args.end() && member->is_string() ? member->get<std::string>() : "";
}

}  // namespace

// The checks run in order: signed-in user and role first, then login_update's target, then the
// password lock. login_update must name exactly the name and role the last login found; with no
// login found, found_by_login_ is empty and equals no User, so it is refused. The session lock is
// released before may_try, which reads a file under the guard's own lock.
Result<void> Session::admit(std::string_view command, Allow allow, const nlohmann::ordered_json& args) {
    std::unique_lock lock(mutex_);
    if (!window_) return {};
    if (allow != Allow::login_page) {
        if (!user_) return fail(not_signed_in(command));
        if (!role_may(allow, user_->role)) return fail(role_refused(command, allow, user_->role));
    }
    if (command == "login_update") {
        const User named{text_member(args, "username"), text_member(args, "role")};
        if (found_by_login_ != named) return fail(login_not_found(named.name, named.role));
    }
    lock.unlock();
    if (checks_password(command)) return guard_.may_try();
    return {};
}

// A successful login_update moves the found user into user_ and empties found_by_login_, so a
// second login_update is refused until the next login. A failed one changes nothing.
void Session::settle(std::string_view command, const Result<nlohmann::ordered_json>& outcome) {
    std::unique_lock lock(mutex_);
    if (!window_) return;
    if (command == "login_update") {
        if (outcome) user_ = std::exchange(found_by_login_, std::nullopt);
        return;
    }
    if (!checks_password(command)) return;
    // Each login first forgets what the previous one found, so only the latest result can be
    // confirmed. Its answer is taken only as an array whose first two entries are strings, name
    // then role.
    if (command == "login") {
        found_by_login_.reset();
        if (outcome && outcome->is_array() && outcome->size() >= 2 && (*outcome)[0].is_string() && (*outcome)[1].is_string())
            found_by_login_ = User{(*outcome)[0].get<std::string>(), (*outcome)[1].get<std::string>()};
    }
    lock.unlock();
    // Only a password that matched nobody counts against the guesser; a database that does not
    // answer says nothing about the password.
    if (outcome) guard_.right();
    else if (outcome.error() == kInvalidPassword) guard_.wrong();
}

// Also clears a pending approval, so a FAIL report after the next login cannot take it.
void Session::end() {
    std::lock_guard lock(mutex_);
    user_.reset();
    found_by_login_.reset();
    approver_.reset();
}

void Session::sign_in(User user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
}

std::optional<User> Session::user() const {
    std::lock_guard lock(mutex_);
    return user_;
}

std::string Session::who() const {
    std::lock_guard lock(mutex_);
    // Inside the window, "" means nobody is signed in. Outside it, each change is recorded as made
    // by the tool and its account.
    if (window_) return user_ ? user_->name : "";
    return "station-invoke (" + account_ + ")";
}

void Session::approved(User approver) {
    std::lock_guard lock(mutex_);
    if (!window_) return;
    // Only Admin and QC approvals are kept. Any other role clears an approval still waiting.
    if (approver.role == "Admin" || approver.role == "QC") approver_ = std::move(approver.name);
    else approver_.reset();
}

std::string Session::take_approval() {
    std::lock_guard lock(mutex_);
    // Hands the name over once; later calls return "" until approved runs again.
    return std::exchange(approver_, std::nullopt).value_or("");
}

}  // namespace rights
