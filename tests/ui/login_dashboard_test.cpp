// The login page and the dashboard against the real window shell and database: the two login
// messages, the name/password match, the recorded operator, and the dashboard's role rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

// Each test starts with a reset database on the login page, with three users, one for each role.
// Dialogs are cleared so a test sees only its own.
class LoginDashboard : public PageSuite {
protected:
    void SetUp() override {
        test_db::reset_database();
        page->open("index.html");
        // The user names are all lower case, which the letter-case refusal below depends on.
        invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
        invoke("register_user", {{"userName", "sam"}, {"password", "superpw"}, {"userType", "Supervisor"}});
        invoke("register_user", {{"userName", "otto"}, {"password", "operatorpw"}, {"userType", "Operator"}});
        page->clear_dialogs();
    }

    // Types the two fields and taps Login.
    static void tap_login(const std::string& name, const std::string& password) {
        // The message line is cleared first, so login_message waits for this attempt's message
        // instead of reading the previous one.
        page->eval("$('#login-msg').text(''); $('#username').val(" + js(name) + "); $('#password').val(" +
                   js(password) + "); $('button:contains(Login)').click();");
    }

    // The message line once it shows something.
    static std::string login_message() {
        // The wait's result is not checked; if no message appears within 10 s, an empty string is
        // returned and the comparison fails.
        page->wait_for("$('#login-msg').text() !== ''", 10s);
        return page->eval("return $('#login-msg').text();").get<std::string>();
    }

    // After a reset, user_logged holds one row with an empty name and role; the refusal tests
    // expect it unchanged.
    static Rows logged_user() { return test_db::rows("SELECT username, role FROM user_logged"); }

    // Opens the dashboard for a recorded operator and waits until the role has been applied.
    static void open_dashboard_as(const std::string& name, const std::string& role) {
        // The operator is recorded before open, so the dashboard's session carries that role. The
        // 300 ms pump gives the page time to apply it.
        invoke("login_update", {{"username", name}, {"role", role}});
        page->open("dashboard.html");
        page->pump(300ms);
    }
};

TEST_F(LoginDashboard, EmptyOrBlankFieldsShowTheirOwnMessageInRedAndCallNothing) {
    struct Case {
        std::string name, password;
    };
    // Whitespace-only fields count as empty, whichever field it is.
    for (const Case& c : std::vector<Case>{{"", "adminpw"}, {"   ", "adminpw"}, {"ada", ""}, {"ada", "  "}}) {
        SCOPED_TRACE("name '" + c.name + "', password '" + c.password + "'");
        tap_login(c.name, c.password);
        EXPECT_EQ(login_message(), "Username and Password cannot be empty");
        json look = page->eval("const m = $('#login-msg')[0]; return [getComputedStyle(m).color, getComputedStyle(m).fontSize];");
        EXPECT_EQ(look, json::array({"rgb(255, 0, 0)", "28px"}));
    }
    // No attempt recorded anyone.
    EXPECT_EQ(logged_user(), (Rows{{"", ""}}));
}

TEST_F(LoginDashboard, RefusedLoginsShowOneMessageAndRecordNobody) {
    struct Case {
        std::string why, name, password;
    };
    // A match needs the name and password of the same user, with the name in its exact letter
    // case.
    const std::vector<Case> cases{
        {"right password, another user's name", "sam", "adminpw"},
        {"name in another letter case", "Ada", "adminpw"},
        {"password no user has", "ada", "nosuchpw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        tap_login(c.name, c.password);
        EXPECT_EQ(login_message(), "Invalid username or password");
        EXPECT_EQ(page->current_page(), "index.html");
        // After a refusal the fields keep exactly what was typed, spaces and case included.
        EXPECT_EQ(page->eval("return [$('#username').val(), $('#password').val()];"), json::array({c.name, c.password}));
    }
    EXPECT_EQ(logged_user(), (Rows{{"", ""}}));
}

TEST_F(LoginDashboard, TrimmedNameAndPasswordLogInRecordTheUserAndOpenTheDashboard) {
    // The spaces around both values are trimmed before matching.
    tap_login("  ada ", " adminpw  ");
    ASSERT_TRUE(arrives_at("dashboard.html"));
    EXPECT_EQ(logged_user(), (Rows{{"ada", "Admin"}}));
}

TEST_F(LoginDashboard, LoginGoesThroughTheOnScreenKeyboard) {
    // Each field is filled by opening the keyboard, setting its entry and pressing OK, so only the
    // keyboard's write-back reaches the fields.
    page->eval(R"JS(
        const type = (field, text) => { $(field).click(); $('#key_input').val(text); $('#exitButton').click(); };
        type('#username', 'ada');
        type('#password', 'adminpw');
        $('button:contains(Login)').click();)JS");
    ASSERT_TRUE(arrives_at("dashboard.html"));
    EXPECT_EQ(logged_user(), (Rows{{"ada", "Admin"}}));
}

TEST_F(LoginDashboard, AnOperatorGoesStraightOnToTheRunPage) {
    // An operator's login skips the dashboard.
    tap_login("otto", "operatorpw");
    ASSERT_TRUE(arrives_at("run_page.html"));
    EXPECT_EQ(logged_user(), (Rows{{"otto", "Operator"}}));
}

TEST_F(LoginDashboard, ShowsSixTilesInThreeColumnsAndTwoRows) {
    open_dashboard_as("ada", "Admin");
    json tiles = page->eval(R"JS(
        return $('.tiles > *').map((i, e) => {
            const r = e.getBoundingClientRect();
            return [[e.id, e.textContent.trim(), getComputedStyle(e).textTransform, Math.round(r.top), Math.round(r.left)]];
        }).get();)JS");
    ASSERT_EQ(tiles.size(), 6u);
    const std::vector<std::string> ids{"runPage", "settingsPage", "partPage", "userPage", "reportPage", "loginPage"};
    const std::vector<std::string> texts{"Run Page", "Settings", "Part Name Add", "User Register", "Report Page", "Login Page"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tiles[i][0], ids[i]);
        EXPECT_EQ(tiles[i][1], texts[i]);
        EXPECT_EQ(tiles[i][2], "uppercase");
    }
    // Same row: the same top; same column: the same left.
    EXPECT_EQ(tiles[0][3], tiles[2][3]);
    EXPECT_LT(tiles[0][3].get<int>(), tiles[3][3].get<int>());
    EXPECT_EQ(tiles[0][4], tiles[3][4]);
    EXPECT_EQ(tiles[2][4], tiles[5][4]);
}

TEST_F(LoginDashboard, EveryTileLeadsToItsPageForAnAdmin) {
    const std::vector<std::pair<std::string, std::string>> tiles{
        {"runPage", "run_page.html"},       {"settingsPage", "setting_page.html"}, {"partPage", "partname.html"},
        {"userPage", "user_register_page.html"}, {"reportPage", "report.html"}, {"loginPage", "index.html"},
    };
    for (const auto& [tile, target] : tiles) {
        SCOPED_TRACE(tile);
        // The dashboard is reopened on each round because the click before it left the page.
        open_dashboard_as("ada", "Admin");
        page->eval("$('#" + tile + "')[0].click();");
        EXPECT_TRUE(arrives_at(target));
    }
}

TEST_F(LoginDashboard, ASupervisorCannotUseSettingsOrUserRegister) {
    open_dashboard_as("sam", "Supervisor");
    json look = page->eval(R"JS(
        return ['settingsPage', 'userPage', 'runPage', 'reportPage'].map((id) => {
            const s = getComputedStyle(document.getElementById(id));
            return [s.opacity, s.cursor];
        });)JS");
    // Each forbidden tile is shown at opacity 0.5 with a not-allowed cursor; the allowed ones are
    // at full opacity with a pointer.
    EXPECT_EQ(look, json::parse(R"([["0.5","not-allowed"],["0.5","not-allowed"],["1","pointer"],["1","pointer"]])"));

    page->eval("$('#settingsPage')[0].click(); $('#userPage')[0].click();");
    // The pump gives any navigation time to happen, so staying on the dashboard shows that the
    // clicks were ignored.
    page->pump(300ms);
    EXPECT_EQ(page->current_page(), "dashboard.html");

    page->eval("$('#reportPage')[0].click();");
    EXPECT_TRUE(arrives_at("report.html"));
}

// Without a role nothing is offered but the way back to the login.
TEST_F(LoginDashboard, AFailedRoleLookupOffersOnlyTheLoginPage) {
    // With no row in user_logged, the dashboard's role lookup fails.
    test_db::run("DELETE FROM user_logged");  // "No user logged in."
    page->open("dashboard.html");
    ASSERT_TRUE(page->wait_for("$('#dashboard-msg').text() !== ''"));
    EXPECT_EQ(page->eval("return $('#dashboard-msg').text();"), "Your login could not be confirmed. Please log in again.");
    // loginPage is the only tile left without the disabled class.
    EXPECT_EQ(page->eval("return $('.tile:not(.disabled)').map((i, t) => t.id).get();"), json::array({"loginPage"}));
    page->eval("$('#userPage')[0].click(); $('#settingsPage')[0].click();");
    page->pump(300ms);
    EXPECT_EQ(page->current_page(), "dashboard.html");
    page->eval("$('#loginPage')[0].click();");
    EXPECT_TRUE(arrives_at("index.html"));
}
