// Who may run what in the real window: every command for every role and for nobody signed in, the
// login that opens the session and the login page that ends it, and the lock after wrong
// passwords. The station's tools (station-invoke) are not bound by any of it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The pages' role table, command by command: who reaches the page that uses it. Commands no page
// uses are the Admin's and QC's.
enum Level { anyone, any_role, supervisor, admin };
const std::map<std::string, Level> kWhoMay = {
    {"login", anyone}, {"login_update", anyone},
    // the dashboard and the run page
    {"get_logged_user", any_role}, {"getloggeduser", any_role}, {"get_part_names", any_role},
    {"get_part_details", any_role}, {"get_rejection_setting", any_role}, {"get_printer_setting", any_role},
    {"get_cycle_setting", any_role}, {"verify_rejection_password", any_role},
    {"get_or_insert_test_result_count", any_role}, {"update_test_result_count", any_role},
    {"save_report_to_db", any_role}, {"get_saved_ports", any_role}, {"connect_tavrin", any_role},
    {"write_and_read", any_role}, {"write_to_port", any_role}, {"load_existing_files", any_role},
    {"printcode", any_role}, {"gpio", any_role}, {"report_cycle_phase", any_role},
    // the report page, the part table, the Supervisor's part update
    {"fetch_part_name_entries", supervisor}, {"update_part_limited_by_number", supervisor},
    {"summarize_reports", supervisor}, {"summarize_yield", supervisor}, {"fetch_report_block", supervisor}, {"find_report_by_serial", supervisor},
    {"report_filter_choices", supervisor}, {"export_reports_to_drive", supervisor},
    {"fetch_report_entries", supervisor}, {"count_report_entries", supervisor}, {"fetch_report_range", supervisor},
};

Level level_of(const std::string& command) {
    auto found = kWhoMay.find(command);
    return found == kWhoMay.end() ? admin : found->second;
}

bool may(const std::string& role, Level level) {
    switch (level) {
        case anyone: return true;
        case any_role: return !role.empty();
        case supervisor: return role == "Supervisor" || role == "Admin" || role == "QC";
        case admin: return role == "Admin" || role == "QC";
    }
    return false;
}

bool is_refusal(const std::string& answer) {
    return answer.starts_with("Nobody is logged in: log in on the login page to use ") ||
           answer.find(" only (logged in as ") != std::string::npos;
}

}  // namespace

class Access : public PageSuite {
protected:
    void SetUp() override {
        test_db::reset_database();
        test_station().session.guard().right();
        invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
        invoke("register_user", {{"userName", "sam"}, {"password", "superpw"}, {"userType", "Supervisor"}});
        page->open("index.html");
    }
    void TearDown() override { test_station().session.guard().right(); }

    // The command's answer through the page's bridge: its error text, or "ran".
    static std::string call(const std::string& command, const json& args = json::object()) {
        return page->eval("try { await stationBridge.invoke(" + js(command) + ", " + args.dump() +
                          "); return 'ran'; } catch (e) { return String(e); }")
            .get<std::string>();
    }

    static void tap_login(const std::string& name, const std::string& password) {
        page->eval("$('#login-msg').text(''); $('#username').val(" + js(name) + "); $('#password').val(" +
                   js(password) + "); $('button:contains(Login)').click();");
    }
    static std::string login_message() {
        page->wait_for("$('#login-msg').text() !== ''", 10s);
        return page->eval("return $('#login-msg').text();").get<std::string>();
    }
};

// Without arguments an admitted command stops at its first missing key (or runs, if it takes
// none), so every admission is seen without changing anything.
TEST_F(Access, EveryCommandRunsForTheRolesThatReachItsPageAndIsRefusedToTheOthers) {
    for (const std::string role : {"", "Operator", "Supervisor", "Admin", "QC"}) {
        if (role.empty()) test_station().session.end();
        else test_station().session.sign_in({"tess", role});
        for (const bridge::Command& command : bridge::command_table()) {
            const std::string name(command.name);
            const std::string answer = call(name);
            EXPECT_EQ(is_refusal(answer), !may(role, level_of(name)))
                << name << " for " << (role.empty() ? "nobody" : role) << ": " << answer;
        }
    }
    test_station().session.sign_in({"otto", "Operator"});
    EXPECT_EQ(call("register_user"), "register_user is for Admin and QC only (logged in as Operator).");
    test_station().session.end();
    EXPECT_EQ(call("get_part_names"), "Nobody is logged in: log in on the login page to use get_part_names.");
}

TEST_F(Access, ALoginOpensTheSessionForItsRoleAndTheLoginPageEndsIt) {
    // A page cannot record somebody without their password.
    EXPECT_EQ(call("login_update", {{"username", "ada"}, {"role", "Admin"}}),
              "login_update refused: ada (Admin) has not just logged in with a password.");
    EXPECT_EQ(test_db::rows("SELECT username, role FROM user_logged"), (Rows{{"", ""}}));

    tap_login("sam", "superpw");
    ASSERT_TRUE(arrives_at("dashboard.html"));
    EXPECT_EQ(test_station().session.user(), (rights::User{"sam", "Supervisor"}));
    EXPECT_EQ(call("register_user", {{"userName", "eve"}, {"password", "x"}, {"userType", "Admin"}}),
              "register_user is for Admin and QC only (logged in as Supervisor).");
    EXPECT_EQ(call("count_report_entries"), "ran");

    // The Login Page tile leads to the login page, which ends the session: the history's Back
    // would find nobody signed in.
    page->eval("$('#loginPage')[0].click();");
    ASSERT_TRUE(arrives_at("index.html"));
    EXPECT_FALSE(test_station().session.user());
    EXPECT_EQ(call("get_logged_user"), "Nobody is logged in: log in on the login page to use get_logged_user.");
}

TEST_F(Access, FiveWrongPasswordsLockTheLoginAndThePageSaysHowLongToWait) {
    for (int i = 0; i < 5; ++i) {
        tap_login("ada", "guess" + std::to_string(i));
        EXPECT_EQ(login_message(), "Invalid username or password") << i;
    }
    tap_login("ada", "adminpw");  // even the right password waits
    EXPECT_TRUE(std::regex_match(login_message(), std::regex(R"(Too many wrong passwords: try again in (29|30) s\.)")));
    EXPECT_EQ(page->current_page(), "index.html");
    // The rejection keyboard asks the same guard.
    test_station().session.sign_in({"otto", "Operator"});
    EXPECT_TRUE(call("verify_rejection_password", {{"password", "adminpw"}}).starts_with("Too many wrong passwords"));
}

namespace {

// A folder made read-only for everyone, root included: an empty tmpfs mounted read-only over it
// for the life of the object. `why_not` says why when the system refuses the mount.
struct ReadOnlyFolder {
    fs::path at;
    std::string why_not;
    explicit ReadOnlyFolder(fs::path folder) : at(std::move(folder)) {
        fs::create_directories(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) why_not = std::strerror(errno);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ~ReadOnlyFolder() {
        if (why_not.empty()) umount2(at.c_str(), MNT_DETACH);
    }
};

}  // namespace

// The guesser's ways around the count, in the real window: each guess is answered as any wrong
// password is, the fifth locks even the right password out, the lock lasts at most the longest
// wait, and the staff's clear ends it.
TEST_F(Access, EveryWayOfGuessingCountsAndLocks) {
    invoke("register_user", {{"userName", "otto"}, {"password", "operatorpw"}, {"userType", "Operator"}});
    rights::PasswordGuard& guard = test_station().session.guard();
    const fs::path guard_folder = fs::path(guard.file()).parent_path();
    const auto at_login = [](const std::string& name, const std::string& password) {
        tap_login(name, password);
        return login_message();
    };
    std::unique_ptr<ReadOnlyFolder> read_only;
    struct Case {
        const char* name;
        std::function<bool()> prepare;  // false: the case cannot be set up here
        std::function<std::string()> guess;
        std::string wrong;   // what each guess is answered
        std::string locked;  // the lock's text, as a pattern
    };
    const std::string first_lock = R"(Too many wrong passwords: try again in (29|30) s\.)";
    const Case cases[] = {
        {"a known password under a wrong name", [] { return true; }, [&] { return at_login("sam", "adminpw"); },
         "Invalid username or password", first_lock},
        {"the rejection keyboard with an Operator's own password",
         [] {
             test_station().session.sign_in({"otto", "Operator"});
             return true;
         },
         [] { return call("verify_rejection_password", {{"password", "operatorpw"}}); }, "Invalid password", first_lock},
        {"a read-only state folder",
         [&] {
             read_only = std::make_unique<ReadOnlyFolder>(guard_folder);
             if (!read_only->why_not.empty()) std::cerr << "No read-only folder here: " << read_only->why_not << "\n";
             return read_only->why_not.empty();
         },
         [&] { return at_login("ada", "not ada's"); }, "Invalid username or password", first_lock},
        {"a lock dated a year ahead",
         [&] {
             const auto year_ahead = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(24 * 365)).time_since_epoch());
             fs::create_directories(guard_folder);
             std::ofstream(guard.file()) << "5 " << year_ahead.count() << "\n";
             return true;
         },
         nullptr, "", R"(Too many wrong passwords: try again in (899|900) s\.)"},
    };
    for (const Case& c : cases) {
        page->open("index.html");
        if (!c.prepare()) continue;
        for (int i = 0; c.guess && i < 5; ++i) EXPECT_EQ(c.guess(), c.wrong) << c.name << ", guess " << i;
        // Even the right password waits, at the login and at the rejection keyboard.
        EXPECT_TRUE(std::regex_match(at_login("ada", "adminpw"), std::regex(c.locked))) << c.name;
        EXPECT_EQ(page->current_page(), "index.html") << c.name;
        test_station().session.sign_in({"otto", "Operator"});
        EXPECT_TRUE(std::regex_match(call("verify_rejection_password", {{"password", "adminpw"}}), std::regex(c.locked)))
            << c.name;
        test_station().session.end();
        if (read_only) {
            EXPECT_FALSE(fs::exists(guard.file())) << "the lock is the memory's alone";
            read_only.reset();
        }
        // The staff end the lock (station-db password-lock --clear); the right password opens the session.
        ASSERT_TRUE(guard.clear()) << c.name;
        tap_login("ada", "adminpw");
        EXPECT_TRUE(arrives_at("dashboard.html")) << c.name;
    }
}

// A user deleted while signed in loses the session at the next command, and the page goes to the
// login page, which says why.
TEST_F(Access, ADeletedUsersPageReturnsToTheLoginPageSayingWhy) {
    tap_login("sam", "superpw");
    ASSERT_TRUE(arrives_at("dashboard.html"));
    invoke("delete_user_entry", {{"username", "sam"}});  // from outside the window: station-db, another console
    page->pump(std::chrono::milliseconds(1100));  // the user table is asked at most once a second
    EXPECT_EQ(call("count_report_entries"),
              "The session of sam (Supervisor) ended: the user table no longer holds sam as Supervisor. Log in again "
              "on the login page to use count_report_entries.");
    ASSERT_TRUE(arrives_at("index.html"));
    EXPECT_EQ(login_message(), "The session of sam (Supervisor) ended: the user table no longer holds sam as Supervisor. "
                               "Log in again on the login page to use count_report_entries.");
    EXPECT_FALSE(test_station().session.user());
}
