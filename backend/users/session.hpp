#pragma once
// Who is signed in at the station's window, what each role may run there, and how quickly
// passwords may be guessed.
//
// The window's commands run for the user of the login session: a password found by `login` under
// the user's own name, then `login_update` for that same user and role, opens it; loading the
// login page ends it, and so does an idle time (but for the Operator's run page), and a change of
// the user in the user table.
// Each command names who may run it (Allow, in the command table); the session admits a call or
// refuses it with one text that names the roles allowed. The station's own tools (station-invoke,
// station-db) run as the administrator: whoever can run them can read the settings file, so the
// session does not bind them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace rights {

// The password commands' answer to a wrong password: one that matches no user, or in the window
// one that is someone's but falls short (typed under another name, or at the rejection keyboard
// not an Admin's or a QC's). Each counts as a wrong guess; the guesser cannot tell them apart.
inline constexpr std::string_view kInvalidPassword = "Invalid password";

// Who may run a command in the window.
enum class Allow {
    login_page,  // anyone, also before a login: the login page's own commands
    signed_in,   // every role: the run page and the dashboard
    supervisor,  // Supervisor, Admin and QC: the report page, the part table, the limited part update
    admin,       // Admin and QC: settings, users, the whole part catalogue, the tools no page uses
};

struct User {
    std::string name, role;
    bool operator==(const User&) const = default;
};

// Wrong passwords in a row, at the login or at the rejection keyboard. The fifth locks further
// attempts out for 30 s; each wrong password after a lock doubles the wait, up to 15 min. A full
// success ends the count. The count is kept in a file, so a restart does not reset it, and in
// memory as well: a file that cannot be written still locks (the journal says why). A lock that
// would end later than the longest wait from now (a clock stepped back, a file written ahead) is
// cut to the longest wait.
class PasswordGuard {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr int kFreeAttempts = 5;
    static constexpr std::chrono::seconds kFirstWait{30}, kLongestWait{15 * 60};

    struct Count {
        int failures = 0;
        std::chrono::system_clock::time_point locked_until{};
    };

    explicit PasswordGuard(std::string file, Clock now = std::chrono::system_clock::now);

    // Refused, with how long to wait, while attempts are locked out.
    Result<void> may_try();
    void wrong();  // one more wrong password: locks when it is one too many (a journal line says so)
    void right();  // the count starts again
    // The count as it stands, its lock cut to the longest wait; changes nothing (station-db
    // password-lock shows it).
    Count count();
    // Ends the count and the lock: the file goes (a missing file is no count). The text says why
    // when it cannot.
    Result<void> clear();
    const std::string& file() const { return file_; }
    // How often wrong passwords locked attempts out since the program started (the station's health).
    std::uint64_t lockouts() const { return lockouts_; }

    // The wait after `failures` wrong passwords in a row (zero below the fifth).
    static std::chrono::seconds wait_after(int failures);

private:
    Count current();
    void keep(const Count& count);
    Count read() const;
    Result<void> write(const Count& count) const;

    std::string file_;
    Clock now_;
    std::mutex mutex_;
    Count memory_;
    bool unsaved_ = false;  // the last count could not be written: memory_ is ahead of the file
    std::atomic<std::uint64_t> lockouts_ = 0;
};

// What the window's session asks of the station at its commands.
struct SessionChecks {
    // Whether the user table still holds `user` with that role; no value when it cannot be read.
    std::function<std::optional<bool>(const User&)> still_user;
    // How long an Admin's, QC's or Supervisor's session lasts without a command; the refusal text
    // when the setting is wrong.
    std::function<Result<std::chrono::seconds>()> idle_limit;
};

class Session {
public:
    // How often, at most, the user table is asked whether the signed-in user is still there (the
    // run page polls its inputs every few milliseconds), and how long the session waits after the
    // database gave no answer (each try may wait for the server as long as a command does).
    static constexpr std::chrono::seconds kRecheckEvery{1}, kRecheckAfterNoAnswer{30};

    // `account`: the account the program runs as (named in the audit trail for the tools);
    // `guard_file`: where the wrong-password count is kept.
    Session(std::string account, std::string guard_file, PasswordGuard::Clock now = std::chrono::system_clock::now,
            SessionChecks checks = {});

    // From now on commands run for the login session (the station's window).
    void bind_to_window();
    bool bound_to_window() const;

    // Whether `command` may run now; the refusal text when not. An Admin's, QC's or Supervisor's
    // session idle for longer than the idle limit ends here, and so does a session whose user was
    // deleted or given another role since the login, at the next command that `reaches_database`
    // (asking the database at a command that does not would hold a device command, on the
    // window's thread, for as long as an unreachable server takes to fail).
    Result<void> admit(std::string_view command, Allow allow, bool reaches_database = false);
    // The login page was loaded: whoever was signed in is signed out.
    void end();
    // Opens the session for `user` at once (the tests, which sign in without typing). Such a user
    // is not looked up in the user table.
    void sign_in(User user);
    std::optional<User> user() const;

    // ---- What the password commands tell the session ----
    // The lock, before a password is looked up.
    Result<void> may_try_password();
    // The password belongs to nobody: a wrong guess.
    void password_unknown();
    // `login` found `found` for the password, typed with the name `typed`. In the window a name
    // that is not the user's is a wrong guess, answered as an unknown password.
    Result<void> login_found(const User& found, const std::optional<std::string>& typed);
    // `login_update` may record only the user a password has just found...
    Result<void> may_record(const User& user);
    // ...and once it has, the session is open and the count of wrong passwords ends.
    void recorded(const User& user);
    // The rejection keyboard's password belongs to `approver`: an Admin or a QC approves the
    // rejection (the FAIL report takes their name) and ends the count; anyone else's password is a
    // wrong guess, answered as an unknown password.
    Result<void> rejection_found(const User& approver);
    // The user table changed (a user was deleted): the next command looks the user up again.
    void users_changed();

    // Who a change is recorded as made by: the signed-in user's name, or the tool and its account.
    std::string who() const;

    // The approver of the last rejection, handed over once to the FAIL report it approves.
    std::string take_approval();

    PasswordGuard& guard() { return guard_; }

private:
    mutable std::mutex mutex_;
    std::string account_;
    PasswordGuard::Clock now_;
    SessionChecks checks_;
    bool window_ = false;
    std::optional<User> user_, found_by_login_;
    bool looked_up_ = false;  // the user came from a login: the user table is asked again
    std::chrono::system_clock::time_point last_command_{}, next_lookup_{};
    std::optional<std::string> approver_;
    PasswordGuard guard_;
};

// The refusal texts.
std::string not_signed_in(std::string_view command);
std::string role_refused(std::string_view command, Allow allow, std::string_view role);
std::string login_not_found(std::string_view username, std::string_view role);
std::string locked_out(std::chrono::seconds wait);
std::string idle_ended(std::string_view command, const User& user, std::chrono::seconds limit);
std::string user_gone(std::string_view command, const User& user);

}  // namespace rights
