#pragma once
// Who is signed in at the station's window, what each role may run there, and how quickly
// passwords may be guessed.
//
// The window's commands run for the user of the login session: a password found by `login`,
// then `login_update` for that same user and role, opens it; loading the login page ends it.
// Each command names who may run it (Allow, in the command table); the session admits a call or
// refuses it with one text that names the roles allowed. The station's own tools (station-invoke,
// station-db) run as the administrator: whoever can run them can read the settings file, so the
// session does not bind them.
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace rights {

// A password that matches no user: the text the password commands answer, and what counts as a
// wrong guess.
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
// attempts out for 30 s; each wrong password after a lock doubles the wait, up to 15 min. A right
// password ends the count. The count is kept in a file, so a restart does not reset it.
class PasswordGuard {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr int kFreeAttempts = 5;
    static constexpr std::chrono::seconds kFirstWait{30}, kLongestWait{15 * 60};

    explicit PasswordGuard(std::string file, Clock now = std::chrono::system_clock::now);

    // Refused, with how long to wait, while attempts are locked out.
    Result<void> may_try() const;
    void wrong();  // one more wrong password: locks when it is one too many (a journal line says so)
    void right();  // the count starts again

    // The wait after `failures` wrong passwords in a row (zero below the fifth).
    static std::chrono::seconds wait_after(int failures);

private:
    struct Count {
        int failures = 0;
        std::chrono::system_clock::time_point locked_until{};
    };
    Count read() const;
    void write(const Count& count) const;

    std::string file_;
    Clock now_;
    mutable std::mutex mutex_;
};

class Session {
public:
    // `account`: the account the program runs as (named in the audit trail for the tools);
    // `guard_file`: where the wrong-password count is kept.
    Session(std::string account, std::string guard_file, PasswordGuard::Clock now = std::chrono::system_clock::now);

    // From now on commands run for the login session (the station's window).
    void bind_to_window();
    bool bound_to_window() const;

    // Whether `command` may run now, with its arguments; the refusal text when not.
    Result<void> admit(std::string_view command, Allow allow, const nlohmann::ordered_json& args);
    // What a command's outcome means for the session: a login found a user (or a wrong
    // password), login_update opened the session.
    void settle(std::string_view command, const Result<nlohmann::ordered_json>& outcome);
    // The login page was loaded: whoever was signed in is signed out.
    void end();
    // Opens the session for `user` at once (the tests, which sign in without typing).
    void sign_in(User user);
    std::optional<User> user() const;

    // Who a change is recorded as made by: the signed-in user's name, or the tool and its account.
    std::string who() const;

    // A rejection approved by a password (an Admin's or a QC's) waits here for the FAIL report it
    // approves; `take_approval` hands the approver's name over once.
    void approved(User approver);
    std::string take_approval();

    PasswordGuard& guard() { return guard_; }

private:
    mutable std::mutex mutex_;
    std::string account_;
    bool window_ = false;
    std::optional<User> user_, found_by_login_;
    std::optional<std::string> approver_;
    PasswordGuard guard_;
};

// The refusal texts.
std::string not_signed_in(std::string_view command);
std::string role_refused(std::string_view command, Allow allow, std::string_view role);
std::string login_not_found(std::string_view username, std::string_view role);
std::string locked_out(std::chrono::seconds wait);

}  // namespace rights
