/*
 * Tracks who is signed in at the station's window and whether each command may run for them, and
 * counts wrong passwords so that repeated guesses lock attempts out. PasswordGuard keeps its count
 * in a one-line file and in memory, both behind its own mutex, and Session owns one guard and
 * forwards wrong and right guesses to it. A login opens the session in three calls: login_found
 * remembers the user the password matched, may_record allows login_update only for that user, and
 * recorded signs them in. Outside the window every check lets the call through.
 */
#include "users/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/diagnostics.hpp"
#include "common/unique_fd.hpp"

namespace rights {

using std::chrono::seconds;
using std::chrono::system_clock;

// ---- Refusals ----

namespace {

// This text must name the same roles that role_may lets through, or a refusal would list the wrong
// roles.
std::string_view roles_of(Allow allow) {
    switch (allow) {
        case Allow::login_page: return "anyone";
        case Allow::signed_in: return "a signed-in user";
        case Allow::supervisor: return "Supervisor, Admin and QC";
        case Allow::admin: return "Admin and QC";
    }
    return "";
}

// Role names are compared exactly, so "admin" in lower case gets no Admin rights.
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

// Minutes are truncated: a limit of 90 s shows as "1 minute", and one under 60 s as "0 minutes".
std::string idle_ended(std::string_view command, const User& user, seconds limit) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    return "The session of " + user.name + " (" + user.role + ") ended after " + std::to_string(minutes) +
           (minutes == 1 ? " minute" : " minutes") + " without use: log in again on the login page to use " +
           std::string(command) + ".";
}

std::string user_gone(std::string_view command, const User& user) {
    return "The session of " + user.name + " (" + user.role + ") ended: the user table no longer holds " + user.name +
           " as " + user.role + ". Log in again on the login page to use " + std::string(command) + ".";
}

// ---- PasswordGuard ----

PasswordGuard::PasswordGuard(std::string file, Clock now) : file_(std::move(file)), now_(std::move(now)) {}

// With a first wait of 30 s, five failures give 30 s, six give 60 s, nine give 480 s, and ten give
// 960 s, which is cut to 900 s. Capping the doublings keeps the shift from overflowing after very
// many failures.
seconds PasswordGuard::wait_after(int failures) {
    if (failures < kFreeAttempts) return seconds(0);
    const int doublings = std::min(failures - kFreeAttempts, 10);  // 30 s << 5 already passes 15 min
    return std::min(seconds(kFirstWait.count() << doublings), kLongestWait);
}

// The file's count while the file keeps it (so a lock cleared by the staff ends at once), else the
// one in memory; a lock beyond the longest wait from now is cut to it.
PasswordGuard::Count PasswordGuard::current() {
    // The file is read again at each call unless the last write failed, so removing the file ends
    // a lock at once.
    if (!unsaved_) memory_ = read();
    const auto longest = now_() + kLongestWait;
    if (memory_.locked_until > longest) {
        Count cut = memory_;
        cut.locked_until = longest;
        print_error_line("A password lock ended more than " + std::to_string(kLongestWait.count()) +
                         " s from now (the clock was set back?): it now ends in " +
                         std::to_string(kLongestWait.count()) + " s");
        // keep also stores the cut count in memory_, so the cut value is what gets returned.
        keep(cut);
    }
    return memory_;
}

// memory_ is set before the write, so the lock holds even when the file cannot be written;
// unsaved_ then makes current() trust memory until a later write succeeds.
void PasswordGuard::keep(const Count& count) {
    memory_ = count;
    auto written = write(count);
    unsaved_ = !written;
    if (!written)
        print_error_line(written.error() + "; the station keeps it in memory until it ends, and locks as it would");
}

Result<void> PasswordGuard::may_try() {
    std::lock_guard lock(mutex_);
    const Count count = current();
    const auto now = now_();
    if (now >= count.locked_until) return {};
    // Whole seconds, rounded up: "0 s" is never shown while still locked.
    const auto left = std::chrono::ceil<seconds>(count.locked_until - now);
    return fail(locked_out(left));
}

void PasswordGuard::wrong() {
    std::lock_guard lock(mutex_);
    Count count = current();
    ++count.failures;
    const seconds wait = wait_after(count.failures);
    if (wait > seconds(0)) {
        // Each wrong password past the fifth starts a new, longer wait from now, not from the end
        // of the old lock.
        count.locked_until = now_() + wait;
        // The counter is atomic, so lockouts() can read it without taking the mutex.
        ++lockouts_;
        print_error_line("Password attempts locked for " + std::to_string(wait.count()) + " s after " +
                         std::to_string(count.failures) + " wrong passwords in a row");
    }
    keep(count);
}

void PasswordGuard::right() {
    std::lock_guard lock(mutex_);
    const Count count = current();
    // The count is written only when there is something to reset, which spares a file write at
    // every good login.
    if (count.failures != 0 || count.locked_until != system_clock::time_point{}) keep(Count{});
}

PasswordGuard::Count PasswordGuard::count() {
    std::lock_guard lock(mutex_);
    // Reads without going through current(), so a lock that is too far ahead is only cut in the
    // returned copy: nothing is written or logged.
    Count count = unsaved_ ? memory_ : read();
    count.locked_until = std::min(count.locked_until, now_() + kLongestWait);
    return count;
}

Result<void> PasswordGuard::clear() {
    std::lock_guard lock(mutex_);
    memory_ = Count{};
    // With memory cleared and unsaved_ false, the next current() reads the file again. A file that
    // was already gone counts as success.
    unsaved_ = false;
    if (unlink(file_.c_str()) != 0 && errno != ENOENT)
        return fail("Cannot remove the wrong-password count " + file_ + ": " + std::strerror(errno));
    return {};
}

// The file holds one line: the count and the end of the lock in seconds since 1970. A missing or
// unreadable file is a count of zero.
PasswordGuard::Count PasswordGuard::read() const {
    Count count;
    std::FILE* file = std::fopen(file_.c_str(), "re");
    if (!file) return count;
    long long failures = 0, until = 0;
    // A partial parse, a negative value or an implausibly large one leaves the count at zero.
    if (std::fscanf(file, "%lld %lld", &failures, &until) == 2 && failures >= 0 && failures < 1000000 &&
        until >= 0 && until < (1LL << 40))
        count = Count{static_cast<int>(failures), system_clock::time_point(seconds(until))};
    std::fclose(file);
    return count;
}

// Written whole to a new file and renamed over the old one; the account's alone (0600).
Result<void> PasswordGuard::write(const Count& count) const {
    auto cannot = [this](int error) {
        return fail("Cannot keep the wrong-password count in " + file_ + ": " + std::strerror(error));
    };
    const std::filesystem::path path(file_);
    std::error_code ignored;
    // Errors from creating directories are ignored here, because the open below reports any path
    // that cannot be used.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    const std::string next = file_ + ".new";
    // A leftover ".new" file would make the O_EXCL open fail, so it is removed first; O_NOFOLLOW
    // refuses a symbolic link at that path.
    unlink(next.c_str());
    UniqueFd fd(open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return cannot(errno);
    const auto until = std::chrono::duration_cast<seconds>(count.locked_until.time_since_epoch()).count();
    const std::string line = std::to_string(count.failures) + " " + std::to_string(until) + "\n";
    // The fsync comes before the rename, so the file under the real name always holds a whole
    // line. errno is saved before unlink can change it.
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fsync(fd.get()) != 0 ||
        rename(next.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        unlink(next.c_str());
        return cannot(error);
    }
    return {};
}

// ---- Session ----

Session::Session(std::string account, std::string guard_file, PasswordGuard::Clock now, SessionChecks checks)
    : account_(std::move(account)), now_(now), checks_(std::move(checks)), guard_(std::move(guard_file), std::move(now)) {}

void Session::bind_to_window() {
    std::lock_guard lock(mutex_);
    window_ = true;
}

bool Session::bound_to_window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

Result<void> Session::admit(std::string_view command, Allow allow, bool reaches_database) {
    std::unique_lock lock(mutex_);
    // Calls outside the window, such as the station's tools, are always admitted.
    if (!window_ || allow == Allow::login_page) return {};
    if (!user_) return fail(not_signed_in(command));
    const User user = *user_;
    const auto now = now_();
    // The run page's Operator stays signed in for the shift.
    if (user.role != "Operator" && checks_.idle_limit) {
        lock.unlock();
        // The session mutex is released while the settings are read. After it is locked again, the
        // user is compared with the copy taken earlier, so a sign-out or a new login in the
        // meantime refuses the command.
        auto limit = checks_.idle_limit();
        if (!limit) return fail(limit.error());
        lock.lock();
        if (user_ != user) return fail(not_signed_in(command));
        // For example, with a limit of 600 s, a command exactly 600 s after the last one ends the
        // session.
        if (now - last_command_ >= *limit) {
            user_.reset();
            approver_.reset();
            print_error_line("The session of " + user.name + " (" + user.role + ") ended after " +
                             std::to_string(limit->count()) + " s without a command");
            return fail(idle_ended(command, user, *limit));
        }
    }
    // Use is recorded before the role check, so a command refused for its role still counts as
    // activity.
    last_command_ = now;
    // Users opened by sign_in have looked_up_ false and are never checked. next_lookup_ limits the
    // database to one question per interval.
    if (reaches_database && looked_up_ && checks_.still_user && now >= next_lookup_) {
        // The database may be slow to answer: the other commands do not wait for it.
        lock.unlock();
        const std::optional<bool> still = checks_.still_user(user);
        lock.lock();
        if (user_ != user) return fail(not_signed_in(command));
        if (still == false) {
            user_.reset();
            approver_.reset();
            return fail(user_gone(command, user));
        }
        // A database that does not answer says nothing about the user: asked again later.
        next_lookup_ = now + (still ? kRecheckEvery : kRecheckAfterNoAnswer);
    }
    // The role is checked last, so an idle timeout or a deleted user is reported before a missing
    // right.
    if (!role_may(allow, user.role)) return fail(role_refused(command, allow, user.role));
    return {};
}

void Session::end() {
    std::lock_guard lock(mutex_);
    user_.reset();
    // Clearing the pending login means a login_update sent after the login page reloads is
    // refused.
    found_by_login_.reset();
    approver_.reset();
}

void Session::sign_in(User user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
    looked_up_ = false;
    last_command_ = now_();
}

std::optional<User> Session::user() const {
    std::lock_guard lock(mutex_);
    return user_;
}

Result<void> Session::may_try_password() {
    // Outside the window no lock applies.
    if (!bound_to_window()) return {};
    return guard_.may_try();
}

void Session::password_unknown() {
    if (bound_to_window()) guard_.wrong();
}

Result<void> Session::login_found(const User& found, const std::optional<std::string>& typed) {
    std::unique_lock lock(mutex_);
    if (!window_) return {};
    // Any earlier pending login is dropped first, so a wrong name also cancels a password found
    // before.
    found_by_login_.reset();
    if (typed != found.name) {
        // The session mutex is released before the guard, which may write its file, is called.
        lock.unlock();
        guard_.wrong();
        return fail(std::string(kInvalidPassword));
    }
    found_by_login_ = found;
    return {};
}

Result<void> Session::may_record(const User& user) {
    std::lock_guard lock(mutex_);
    // Outside the window any user may be recorded.
    if (window_ && found_by_login_ != user) return fail(login_not_found(user.name, user.role));
    return {};
}

void Session::recorded(const User& user) {
    std::unique_lock lock(mutex_);
    if (!window_ || found_by_login_ != user) return;
    // Clearing the pending login allows one login_update per password that was found.
    found_by_login_.reset();
    user_ = user;
    looked_up_ = true;
    last_command_ = now_();
    next_lookup_ = last_command_ + kRecheckEvery;
    lock.unlock();
    guard_.right();
}

Result<void> Session::rejection_found(const User& approver) {
    std::unique_lock lock(mutex_);
    if (!window_) return {};
    if (approver.role == "Admin" || approver.role == "QC") {
        approver_ = approver.name;
        lock.unlock();
        guard_.right();
        return {};
    }
    // A password that is not an approver's clears any earlier approval, so a later FAIL report
    // cannot take a stale name.
    approver_.reset();
    lock.unlock();
    guard_.wrong();
    return fail(std::string(kInvalidPassword));
}

void Session::users_changed() {
    std::lock_guard lock(mutex_);
    // Resetting to the epoch makes the next command that reaches the database look the user up at
    // once.
    next_lookup_ = {};
}

std::string Session::who() const {
    std::lock_guard lock(mutex_);
    // In the window with nobody signed in, the answer is empty.
    if (window_) return user_ ? user_->name : "";
    return "station-invoke (" + account_ + ")";
}

std::string Session::take_approval() {
    std::lock_guard lock(mutex_);
    // After exchange, a second call returns an empty string until the next approval.
    return std::exchange(approver_, std::nullopt).value_or("");
}

}  // namespace rights
