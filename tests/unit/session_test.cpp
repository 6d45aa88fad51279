// The login session's admissions and refusals, and the wrong-password count under a clock the test
// moves, also across a restart of the program (a new guard over the same file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/session.hpp"

using namespace std::chrono_literals;
using rights::Allow;
using rights::PasswordGuard;
using rights::Session;
using Json = nlohmann::ordered_json;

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
    const Json none = Json::object();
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
        EXPECT_EQ(refusal(session.admit("cmd", c.allow, none)), c.refused) << c.role;
    }
}

TEST_F(GuardFile, OnlyTheUserAPasswordJustFoundCanBeRecordedAndTheLoginPageEndsTheSession) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    auto update = [&](const char* name, const char* role) {
        return refusal(session.admit("login_update", Allow::login_page, Json{{"username", name}, {"role", role}}));
    };
    EXPECT_EQ(update("ann", "Admin"), "login_update refused: ann (Admin) has not just logged in with a password.");

    session.settle("login", Json::array({"bob", "Operator", "pw"}));
    EXPECT_NE(update("bob", "Admin"), "");  // another role
    EXPECT_NE(update("ann", "Operator"), "");  // another user
    EXPECT_EQ(update("bob", "Operator"), "");
    session.settle("login_update", Json(nullptr));
    EXPECT_EQ(session.user(), (rights::User{"bob", "Operator"}));
    EXPECT_EQ(session.who(), "bob");
    EXPECT_EQ(update("bob", "Operator"), "login_update refused: bob (Operator) has not just logged in with a password.");

    session.end();
    EXPECT_FALSE(session.user());
    EXPECT_NE(refusal(session.admit("get_logged_user", Allow::signed_in, Json::object())), "");
}

TEST_F(GuardFile, WrongPasswordsAtTheLoginAndTheRejectionKeyboardCountTogether) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    session.sign_in({"ann", "Operator"});
    const Result<Json> wrong = fail("Invalid password");
    for (int i = 0; i < 3; ++i) session.settle("login", wrong);
    session.settle("login", fail("Can't connect to server"));  // says nothing about the password
    session.settle("verify_rejection_password", wrong);
    EXPECT_EQ(refusal(session.admit("verify_rejection_password", Allow::signed_in, Json::object())), "");
    session.settle("verify_rejection_password", wrong);
    const std::string locked = "Too many wrong passwords: try again in 30 s.";
    EXPECT_EQ(refusal(session.admit("login", Allow::login_page, Json::object())), locked);
    EXPECT_EQ(refusal(session.admit("verify_rejection_password", Allow::signed_in, Json::object())), locked);
    EXPECT_EQ(refusal(session.admit("get_part_names", Allow::signed_in, Json::object())), "");  // other commands run
}

TEST_F(GuardFile, TheStationsToolsRunEveryCommandAndCountNothing) {
    Session session("plant-admin", file, clock.clock());
    for (int i = 0; i < 10; ++i) session.settle("login", fail("Invalid password"));
    EXPECT_EQ(refusal(session.admit("register_user", Allow::admin, Json::object())), "");
    EXPECT_EQ(refusal(session.admit("login", Allow::login_page, Json::object())), "");
    EXPECT_EQ(refusal(session.admit("login_update", Allow::login_page, Json{{"username", "x"}, {"role", "Admin"}})), "");
    EXPECT_EQ(session.who(), "station-invoke (plant-admin)");
    session.approved({"qc1", "QC"});
    EXPECT_EQ(session.take_approval(), "");  // approvals belong to the window's rejection keyboard
}

TEST_F(GuardFile, AnApprovalIsTheAdminsOrQCsAndIsHandedOverOnce) {
    Session session("kiosk", file, clock.clock());
    session.bind_to_window();
    session.approved({"op1", "Operator"});
    EXPECT_EQ(session.take_approval(), "");
    session.approved({"qc1", "QC"});
    EXPECT_EQ(session.take_approval(), "qc1");
    EXPECT_EQ(session.take_approval(), "");
}
