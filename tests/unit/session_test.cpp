// The login session's admissions and refusals, and the wrong-password count under a clock the test
// moves, also across a restart of the program (a new guard over the same file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "users/session.hpp"

using namespace std::chrono_literals;
using rights::Allow;
using rights::PasswordGuard;
using rights::Session;

namespace {

struct TestClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'800'000'000s);
    PasswordGuard::Clock clock() {
        return [this] { return now; };
    }
};

class GuardFile : public ::testing::Test {
protected:
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("station-guard-" + std::to_string(getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string file = (folder / "state" / "password-guard").string();
    TestClock clock;

    void TearDown() override { std::filesystem::remove_all(folder); }
};

std::string refusal(const Result<void>& admitted) { return admitted ? "" : admitted.error(); }

}  // namespace

TEST(PasswordGuard, TheWaitStartsAtTheFifthWrongPasswordAndDoublesUpToFifteenMinutes) {
    const std::pair<int, std::chrono::seconds> cases[] = {
        {0, 0s}, {4, 0s}, {5, 30s}, {6, 60s}, {7, 120s}, {8, 240s}, {9, 480s}, {10, 900s}, {11, 900s}, {400, 900s},
    };
    for (auto [failures, wait] : cases) EXPECT_EQ(PasswordGuard::wait_after(failures), wait) << failures;
}

TEST_F(GuardFile, LocksAfterFiveWrongPasswordsAndKeepsTheCountAcrossARestart) {
    {
        PasswordGuard guard(file, clock.clock());
        for (int i = 0; i < 4; ++i) guard.wrong();
        EXPECT_TRUE(guard.may_try());
        guard.wrong();
        EXPECT_EQ(refusal(guard.may_try()), "Too many wrong passwords: try again in 30 s.");
        clock.now += 29s + 500ms;
        EXPECT_EQ(refusal(guard.may_try()), "Too many wrong passwords: try again in 1 s.");  // rounded up
        clock.now += 500ms;
        EXPECT_TRUE(guard.may_try());
        guard.wrong();  // the sixth: twice the wait
        EXPECT_EQ(refusal(guard.may_try()), "Too many wrong passwords: try again in 60 s.");
    }
    // The program starts again: the lock and the count are still there.
    PasswordGuard restarted(file, clock.clock());
    clock.now += 10s;
    EXPECT_EQ(refusal(restarted.may_try()), "Too many wrong passwords: try again in 50 s.");
    clock.now += 50s;
    restarted.wrong();
    EXPECT_EQ(refusal(restarted.may_try()), "Too many wrong passwords: try again in 120 s.");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A right password ends the count: the next lock again needs five wrong ones in a row.
    clock.now += 120s;
    restarted.right();
    for (int i = 0; i < 4; ++i) restarted.wrong();
    EXPECT_TRUE(restarted.may_try());
    restarted.wrong();
    EXPECT_EQ(refusal(restarted.may_try()), "Too many wrong passwords: try again in 30 s.");
}

TEST_F(GuardFile, TheWindowAdmitsEachCommandByTheSignedInRole) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    struct Case {
        const char* role;  // "" for nobody signed in
        Allow allow;
        std::string refused;
    };
    const Case cases[] = {
        {"", Allow::login_page, ""},
        {"", Allow::signed_in, "Nobody is logged in: log in on the login page to use cmd."},
        {"", Allow::admin, "Nobody is logged in: log in on the login page to use cmd."},
        {"Operator", Allow::signed_in, ""},
        {"Operator", Allow::supervisor, "cmd is for Supervisor, Admin and QC only (logged in as Operator)."},
        {"Operator", Allow::admin, "cmd is for Admin and QC only (logged in as Operator)."},
        {"Supervisor", Allow::supervisor, ""},
        {"Supervisor", Allow::admin, "cmd is for Admin and QC only (logged in as Supervisor)."},
        {"Admin", Allow::admin, ""},
        {"QC", Allow::admin, ""},
        {"admin", Allow::admin, "cmd is for Admin and QC only (logged in as admin)."},  // roles are exact texts
    };
    for (const Case& c : cases) {
        if (*c.role) session.sign_in({"ann", c.role});
        else session.end();
        EXPECT_EQ(refusal(session.admit("cmd", c.allow)), c.refused) << c.role;
    }
}

TEST_F(GuardFile, OnlyTheUserAPasswordJustFoundUnderTheirNameCanBeRecordedAndTheLoginPageEndsTheSession) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    auto record = [&](const char* name, const char* role) { return refusal(session.may_record({name, role})); };
    EXPECT_EQ(record("ann", "Admin"), "login_update refused: ann (Admin) has not just logged in with a password.");

    // bob's password typed under ann's name finds bob, and is answered as a wrong password.
    EXPECT_EQ(refusal(session.login_found({"bob", "Operator"}, "ann")), "Invalid password");
    EXPECT_NE(record("bob", "Operator"), "");
    EXPECT_EQ(refusal(session.login_found({"bob", "Operator"}, std::nullopt)), "Invalid password");
    EXPECT_NE(record("bob", "Operator"), "");

    ASSERT_EQ(refusal(session.login_found({"bob", "Operator"}, "bob")), "");
    EXPECT_NE(record("bob", "Admin"), "");  // another role
    EXPECT_NE(record("ann", "Operator"), "");  // another user
    EXPECT_EQ(record("bob", "Operator"), "");
    session.recorded({"bob", "Operator"});
    EXPECT_EQ(session.user(), (rights::User{"bob", "Operator"}));
    EXPECT_EQ(session.who(), "bob");
    EXPECT_EQ(record("bob", "Operator"), "login_update refused: bob (Operator) has not just logged in with a password.");

    session.end();
    EXPECT_FALSE(session.user());
    EXPECT_NE(refusal(session.admit("get_logged_user", Allow::signed_in)), "");
}

// The guesser's ways to keep the count down or the lock short, each tried five times in a row:
// every one counts, the fifth locks, and the lock ends after its wait; only a full success (the
// session opens, or an Admin or QC approves a rejection) ends the count.
TEST_F(GuardFile, EveryWayOfGuessingCountsAndOnlyAFullSuccessEndsTheCount) {
    struct Case {
        const char* name;
        std::function<std::string(Session&)> guess;  // the answer the guesser sees
        bool unwritable = false;                      // the count's folder cannot be written
    };
    auto unknown = [](Session& s) {
        s.password_unknown();
        return std::string("Invalid password");
    };
    const Case cases[] = {
        {"a password that matches nobody", unknown},
        {"a known password under a wrong name", [](Session& s) { return refusal(s.login_found({"ada", "Admin"}, "otto")); }},
        {"an Operator's own password at the rejection keyboard",
         [](Session& s) { return refusal(s.rejection_found({"otto", "Operator"})); }},
        {"a Supervisor's password at the rejection keyboard",
         [](Session& s) { return refusal(s.rejection_found({"sam", "Supervisor"})); }},
        {"a count that cannot be written", unknown, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Root writes any folder whatever its mode: a file where the folder should be stops everyone.
        const std::filesystem::path blocked = folder / "not-a-folder";
        if (c.unwritable) std::ofstream(blocked) << "x";
        Session session("kiosk", c.unwritable ? (blocked / "password-guard").string() : file, clock.clock());
        session.bind_to_window();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(refusal(session.may_try_password()), "") << c.name << " " << i;
            EXPECT_EQ(c.guess(session), "Invalid password") << c.name;
        }
        EXPECT_EQ(refusal(session.may_try_password()), "Too many wrong passwords: try again in 30 s.") << c.name;
        clock.now += 30s;
        EXPECT_EQ(refusal(session.may_try_password()), "") << c.name;
        EXPECT_EQ(c.guess(session), "Invalid password") << c.name;
        EXPECT_EQ(refusal(session.may_try_password()), "Too many wrong passwords: try again in 60 s.") << c.name;
        clock.now += 60s;
        // An approval ends the count: the next lock needs five wrong passwords again.
        EXPECT_EQ(refusal(session.rejection_found({"quinn", "QC"})), "") << c.name;
        for (int i = 0; i < 4; ++i) c.guess(session);
        EXPECT_EQ(refusal(session.may_try_password()), "") << c.name;
        // So does a login that opens the session.
        ASSERT_EQ(refusal(session.login_found({"ada", "Admin"}, "ada")), "");
        session.recorded({"ada", "Admin"});
        for (int i = 0; i < 4; ++i) c.guess(session);
        EXPECT_EQ(refusal(session.may_try_password()), "") << c.name;
        c.guess(session);
        EXPECT_NE(refusal(session.may_try_password()), "") << c.name;
        clock.now += 1h;
    }
}

TEST_F(GuardFile, ALockDatedAheadOfTheClockIsCutToTheLongestWait) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    const auto year_ahead = std::chrono::duration_cast<std::chrono::seconds>(
        (clock.now + 24h * 365).time_since_epoch()).count();
    std::ofstream(file) << "7 " << year_ahead << "\n";
    PasswordGuard guard(file, clock.clock());
    EXPECT_EQ(guard.count().locked_until, clock.now + PasswordGuard::kLongestWait);
    EXPECT_EQ(refusal(guard.may_try()), "Too many wrong passwords: try again in 900 s.");
    clock.now += 900s;
    EXPECT_TRUE(guard.may_try());
    guard.wrong();  // the eighth wrong password in a row
    EXPECT_EQ(refusal(guard.may_try()), "Too many wrong passwords: try again in 240 s.");
    // The staff's clear ends count and lock.
    ASSERT_TRUE(guard.clear());
    EXPECT_TRUE(guard.may_try());
    EXPECT_EQ(guard.count().failures, 0);
}

TEST_F(GuardFile, TheStationsToolsRunEveryCommandAndCountNothing) {
    Session session("plant-admin", file, clock.clock());
    for (int i = 0; i < 10; ++i) session.password_unknown();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(refusal(session.login_found({"ada", "Admin"}, "otto")), "");
    EXPECT_EQ(refusal(session.may_try_password()), "");
    EXPECT_EQ(refusal(session.admit("register_user", Allow::admin)), "");
    EXPECT_EQ(refusal(session.admit("login", Allow::login_page)), "");
    EXPECT_EQ(refusal(session.may_record({"x", "Admin"})), "");
    EXPECT_EQ(session.who(), "station-invoke (plant-admin)");
    EXPECT_EQ(refusal(session.rejection_found({"otto", "Operator"})), "");
    EXPECT_EQ(refusal(session.rejection_found({"qc1", "QC"})), "");
    EXPECT_EQ(session.take_approval(), "");  // approvals belong to the window's rejection keyboard
}

TEST_F(GuardFile, AnApprovalIsTheAdminsOrQCsAndIsHandedOverOnce) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    EXPECT_EQ(refusal(session.rejection_found({"qc1", "QC"})), "");
    EXPECT_EQ(refusal(session.rejection_found({"op1", "Operator"})), "Invalid password");
    EXPECT_EQ(session.take_approval(), "");  // the Operator's password took the QC's approval back
    EXPECT_EQ(refusal(session.rejection_found({"ada", "Admin"})), "");
    EXPECT_EQ(session.take_approval(), "ada");
    EXPECT_EQ(session.take_approval(), "");
}

// The sessions that end by themselves: an Admin's, QC's or Supervisor's after the idle time
// without a command, any session opened by a login once its user is gone from the user table or
// has another role; the run page's Operator stays.
TEST_F(GuardFile, ASessionEndsWhenIdleOrWhenItsUserChanges) {
    std::optional<bool> in_table = true;
    int lookups = 0;
    Result<std::chrono::seconds> idle = std::chrono::seconds(10min);
    Session session("kiosk", file, clock.clock(),
                    rights::SessionChecks{.still_user = [&](const rights::User&) {
                                              ++lookups;
                                              return in_table;
                                          },
                                          .idle_limit = [&] { return idle; }});
    session.bind_to_window();
    auto log_in = [&](const rights::User& user) {
        ASSERT_EQ(refusal(session.login_found(user, user.name)), "");
        session.recorded(user);
    };

    // Idle: nine minutes between commands keep an Admin signed in, ten end the session.
    log_in({"ada", "Admin"});
    for (int i = 0; i < 3; ++i) {
        clock.now += 9min;
        EXPECT_EQ(refusal(session.admit("get_part_names", Allow::signed_in)), "");
    }
    clock.now += 10min;
    EXPECT_EQ(refusal(session.admit("store_cycle_setting", Allow::admin)),
              "The session of ada (Admin) ended after 10 minutes without use: log in again on the login page to "
              "use store_cycle_setting.");
    EXPECT_FALSE(session.user());
    EXPECT_EQ(refusal(session.admit("get_part_names", Allow::signed_in)),
              "Nobody is logged in: log in on the login page to use get_part_names.");
    for (const char* role : {"QC", "Supervisor"}) {
        log_in({"x", role});
        clock.now += 10min;
        EXPECT_NE(refusal(session.admit("get_part_names", Allow::signed_in)), "") << role;
    }
    log_in({"otto", "Operator"});  // the run page's shift
    clock.now += 8h;
    EXPECT_EQ(refusal(session.admit("gpio", Allow::signed_in)), "");
    idle = fail("The idle_minutes setting 'soon' in the [session] section of f is not a number of minutes from 1 to 1440");
    EXPECT_EQ(refusal(session.admit("gpio", Allow::signed_in)), "");  // an Operator's session never asks
    log_in({"ada", "Admin"});
    EXPECT_EQ(refusal(session.admit("get_part_names", Allow::signed_in)), idle.error());
    idle = std::chrono::seconds(10min);

    // The user table, asked at commands that reach the database, at most once a second: the run
    // page polls its inputs every few milliseconds. A device command never waits for it.
    lookups = 0;
    clock.now += 1s;
    auto db_command = [&] { return refusal(session.admit("get_part_names", Allow::signed_in, true)); };
    for (int i = 0; i < 50; ++i) EXPECT_EQ(refusal(session.admit("gpio", Allow::signed_in)), "");
    EXPECT_EQ(lookups, 0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(db_command(), "");
    EXPECT_EQ(lookups, 1);
    // A database that does not answer says nothing about the user; it is asked again 30 s later.
    in_table = std::nullopt;
    clock.now += 1s;
    EXPECT_EQ(db_command(), "");
    in_table = false;  // deleted, or given another role
    clock.now += 29s;
    EXPECT_EQ(db_command(), "");
    EXPECT_EQ(lookups, 2);
    clock.now += 1s;
    EXPECT_EQ(db_command(),
              "The session of ada (Admin) ended: the user table no longer holds ada as Admin. Log in again on the "
              "login page to use get_part_names.");
    EXPECT_FALSE(session.user());
    // A deletion by the station itself is looked up at the very next command.
    in_table = true;
    log_in({"otto", "Operator"});
    clock.now += 1s;
    EXPECT_EQ(db_command(), "");
    in_table = false;
    session.users_changed();
    EXPECT_NE(db_command(), "");
}
