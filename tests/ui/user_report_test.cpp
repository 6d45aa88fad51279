// The user registration page, the user table and the report page against the real window shell
// and database: the required-field rule, trimming, popups and alerts, the form reset, the masked
// password column, deleting users, and the report table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reports/reports.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

// Fixture shared by every test here: the suite-wide set-up makes one export folder and installs
// the settings before the base suite starts, and each test starts from a reset database holding a
// single Admin user and no recorded dialogs. The `page` and the helpers `js`, `invoke`,
// `record_user` and `arrives_at` come from PageSuite.
class UserReportPages : public PageSuite {
protected:
    // The report page's export goes to a folder of this suite (no removable drive is mounted here).
    static void SetUpTestSuite() {
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/report-export-XXXXXX";
        // The returned pointer points into `pattern`, so it is turned into a path here, before
        // `pattern` goes out of scope.
        export_folder = mkdtemp(pattern);
        // The settings are installed before the base set-up runs. The station name given here is
        // what the detail panel test expects under STATION.
        test_settings::use_settings_with("[export]\nfolder=" + export_folder.string() + "\n[station]\nname=Line 2\n");
        // The base set-up comes before the resize below, because the resize needs `page`.
        PageSuite::SetUpTestSuite();
        // A screen where the report table's body has its full 400 px below the page's tools.
        ASSERT_TRUE(page->resize(1280, 800));
    }
    // The base suite is torn down first, then the export folder and anything left in it is
    // removed.
    static void TearDownTestSuite() {
        PageSuite::TearDownTestSuite();
        std::filesystem::remove_all(export_folder);
    }
    // Shared by every test. The export test expects exactly one file in it, so that test deletes
    // its file when it is done.
    inline static std::filesystem::path export_folder;

    // Runs before every test. The database is reset first, so the Admin user recorded next is the
    // only user. The dialogs are cleared last, so `dialogs()` holds only the alerts of the test
    // that follows.
    void SetUp() override {
        test_db::reset_database();
        record_user("ada", "Admin");  // users and reports are the Admin's
        page->clear_dialogs();
    }

    // Both `name` and `username` are selected, so a test can check that a registration stores the
    // same trimmed text in both columns.
    static Rows users() { return test_db::rows("SELECT name, username, role FROM sign_up"); }

    // The script that fills the form and taps Register.
    static std::string submit_js(const std::string& name, const std::string& password, const std::string& type) {
        // The values are set directly and the real submit button is clicked, so the browser's own
        // required-field validation runs exactly as for a tap. Each value passes through `js()`
        // before it is spliced into the script.
        return "$('#reg-username').val(" + js(name) + "); $('#reg-password').val(" + js(password) +
               "); $('#user-type').val(" + js(type) + "); $('#register-form [type=submit]').click();";
    }

    // The user type defaults to Admin, the value the form's select shows at first.
    static void submit(const std::string& name, const std::string& password, const std::string& type = "Admin") {
        page->eval(submit_js(name, password, type));
    }

    // Submits the form while watching the popup of `cls`, and returns the times (ms after the
    // popup appeared) at which it got `show`, lost it, left the page, and the form was reset
    // (-1: never within `watch_ms`).
    static json submit_and_watch(const std::string& submit_script, const std::string& cls, int watch_ms) {
        // The MutationObserver is attached before the submit script runs, because that script is
        // spliced into the Promise body after the interval starts, so the popup's creation cannot
        // be missed. `shown`, `hidden` and `removed` come from mutation callbacks. `reset` is
        // polled every 5 ms, so it is only that exact. If no popup ever appears, the wait gives up
        // `watchMs + 10000` ms after the start. Any time never seen becomes -1, `text` stays null,
        // and `form` is read after the watch ends.
        return page->eval(R"JS(
            const cls = )JS" + js(cls) + R"JS(, watchMs = )JS" + std::to_string(watch_ms) + R"JS(;
            const times = { text: null, shown: null, hidden: null, removed: null, reset: null };
            let start = null, popup = null;
            const since = () => Math.round(performance.now() - start);
            // Mutation records come right after each change: exact times for the popup.
            const watcher = new MutationObserver(() => {
                if (!popup) {
                    popup = document.querySelector('.' + cls);
                    if (!popup) return;
                    start = performance.now();
                    times.text = popup.textContent;
                }
                if (popup.classList.contains('show') && times.shown === null) times.shown = since();
                if (!popup.classList.contains('show') && times.shown !== null && times.hidden === null) times.hidden = since();
                if (!popup.isConnected && times.removed === null) times.removed = since();
            });
            watcher.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
            await new Promise((done) => {
                const began = performance.now();
                const tick = setInterval(() => {
                    if (start !== null && $('#reg-username').val() === '' && times.reset === null) times.reset = since();
                    // Watch for `watchMs` after the popup appeared (hashing the password may take a while).
                    const over = start !== null ? since() > watchMs : performance.now() - began > watchMs + 10000;
                    if (over) { clearInterval(tick); done(); }
                }, 5);
                )JS" + submit_script + R"JS(
            });
            watcher.disconnect();
            for (const key of ['shown', 'hidden', 'removed', 'reset']) if (times[key] === null) times[key] = -1;
            times.form = [$('#reg-username').val(), $('#reg-password').val(), $('#user-type').val()];
            return times;)JS");
    }

    // jQuery's `.map` flattens returned arrays, so each row's cell array is wrapped in an extra
    // `[...]` to keep one array per row. The `body` selector is spliced inside single quotes as it
    // stands.
    static json table_cells(const std::string& body) {
        return page->eval("return $('" + body + " tr').map((i, r) => [$(r).children('td').map((j, c) => c.textContent).get()]).get();");
    }
};

// The form's own validation rejects an empty user name or an empty password. No page alert runs
// and no row is stored, because the submit never gets past the browser.
TEST_F(UserReportPages, EmptyRequiredFieldsAreRefusedByTheFormItself) {
    page->open("user_register_page.html");
    // The user type select starts on Admin and offers four options, each with a value equal to its
    // text.
    EXPECT_EQ(page->eval("return [$('#user-type').val(), $('#user-type option').map((i, o) => o.value + '=' + o.text).get()];"),
              json::parse(R"(["Admin",["Admin=Admin","QC=QC","Supervisor=Supervisor","Operator=Operator"]])"));
    // Each case leaves exactly one required field empty: first the user name, then the password.
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{{"", "pw"}, {"bob", ""}}) {
        submit(name, password);
        // The pump gives any submit handler time to act before the form's validity and the dialogs
        // are checked.
        page->pump(200ms);
        // `false` shows that the required rule is what blocked the submit.
        EXPECT_EQ(page->eval("return $('#register-form')[0].checkValidity();"), false);
    }
    EXPECT_TRUE(page->dialogs().empty());
    EXPECT_TRUE(users().empty());
}

// Blanks fill the required fields, so the browser lets the submit through. The page then trims
// them to nothing and raises its own alert.
TEST_F(UserReportPages, BlanksOnlyGiveTheAlertAndStoreNothing) {
    page->open("user_register_page.html");
    submit("   ", "pw");
    submit("bob", "  ");
    // One pump covers both submissions. The two identical alerts show that each blank submission
    // gave its own alert.
    page->pump(300ms);
    EXPECT_EQ(page->dialogs(), (std::vector<std::string>{"All fields are required!", "All fields are required!"}));
    EXPECT_TRUE(users().empty());
}

// Both the name and the password carry spaces at each end. The 2700 ms watch covers the 2 s reset
// with a margin.
TEST_F(UserReportPages, ARegistrationStoresTheTrimmedUserShowsThePopupAndResetsTheForm) {
    page->open("user_register_page.html");
    json times = submit_and_watch(submit_js("  bob ", " pw1 ", "QC"), "success-message", 2700);

    // The trimmed name is stored as both name and username, with the chosen role.
    EXPECT_EQ(users(), (Rows{{"bob", "bob", "QC"}}));
    // The popup's text is compared exactly, including its leading space.
    EXPECT_EQ(times["text"], " Saved Successfully!");
    // Fades in at 100 ms, out at 1.0 s, leaves at 1.5 s; the form is reset at 2 s.
    EXPECT_GE(times["shown"].get<int>(), 60);
    EXPECT_LT(times["shown"].get<int>(), 500);
    EXPECT_GE(times["hidden"].get<int>(), 950);
    EXPECT_LT(times["hidden"].get<int>(), 1500);
    EXPECT_GE(times["removed"].get<int>(), 1450);
    EXPECT_LT(times["removed"].get<int>(), 2000);
    EXPECT_GE(times["reset"].get<int>(), 1950);
    // The reset empties both text fields and puts the user type back to its first option, Admin.
    EXPECT_EQ(times["form"], json::array({"", "", "Admin"}));
    EXPECT_TRUE(page->dialogs().empty());

    // The stored password is the trimmed one.
    EXPECT_EQ(page->eval("return await stationBridge.invoke('login', { username: 'bob', pwd: 'pw1' });"),
              json::array({"bob", "QC", "pw1"}));
}

// A registration whose password another user already has shows the error popup instead of the
// success one. It stores nothing and leaves the form as it was.
TEST_F(UserReportPages, APasswordInUseShowsItsPopupAndTheFormKeepsItsContents) {
    page->open("user_register_page.html");
    // Gives the existing Admin user the password that the next registration reuses.
    invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
    // Watches the error popup for 2600 ms, long enough to see it leave.
    json times = submit_and_watch(submit_js("eve", "adminpw", "Operator"), "error-message", 2600);

    EXPECT_EQ(times["text"], "Oops! This password is already in use. Try a new one!");
    // The error popup fades no earlier than the success one. It is removed no earlier than 1950
    // ms, where the success popup is already gone.
    EXPECT_GE(times["hidden"].get<int>(), 950);
    EXPECT_GE(times["removed"].get<int>(), 1950);
    // No reset happens, so all three fields keep what was submitted.
    EXPECT_EQ(times["form"], json::array({"eve", "adminpw", "Operator"}));
    // The table still holds only the Admin user.
    EXPECT_EQ(users(), (Rows{{"ada", "ada", "Admin"}}));
    EXPECT_TRUE(page->dialogs().empty());
}

// A 300-character name fails in the database, not on the password rule, so it takes the generic
// alert path.
TEST_F(UserReportPages, AnyOtherFailureIsAnAlertWithTheErrorText) {
    page->open("user_register_page.html");
    submit(std::string(300, 'n'), "pw");  // longer than the user name column
    // Polls in 20 ms steps, up to 500 times (10 s), until the first dialog appears, since the
    // database error may take time.
    for (int i = 0; i < 500 && page->dialogs().empty(); ++i) page->pump(20ms);
    ASSERT_EQ(page->dialogs().size(), 1u);
    // The expected prefix is the one the page shows as it stands, followed by the error's own
    // text.
    EXPECT_TRUE(page->dialogs()[0].starts_with("Failed to register user: Failed to register user: ")) << page->dialogs()[0];
    // On this path no popup of either kind is ever created.
    EXPECT_EQ(page->eval("return document.querySelectorAll('.error-message, .success-message').length;"), 0);
    EXPECT_TRUE(users().empty());
}

TEST_F(UserReportPages, TheTableIconAndTheBackButtonLinkTheTwoUserPages) {
    page->open("user_register_page.html");
    page->eval("$('.table-link')[0].click();");
    // Asserted, so the back button is never clicked on the wrong page.
    ASSERT_TRUE(arrives_at("user_table.html"));
    page->eval("$('.back-button').click();");
    EXPECT_TRUE(arrives_at("user_register_page.html"));
}

// The users are created through the bridge from index.html. Two of them share a name. The
// logged-in user is set to the Admin, which decides which delete needs no question.
TEST_F(UserReportPages, TheUserTableShowsTheMaskAndDeletesAtOnce) {
    page->open("index.html");
    invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
    invoke("register_user", {{"userName", "sam"}, {"password", "superpw"}, {"userType", "Supervisor"}});
    invoke("register_user", {{"userName", "sam"}, {"password", "otherpw"}, {"userType", "QC"}});
    invoke("login_update", {{"username", "ada"}, {"role", "Admin"}});

    page->open("user_table.html");
    // The table fills asynchronously, so the test waits for all three rows before reading cells.
    ASSERT_TRUE(page->wait_for("$('#userTableBody tr').length === 3"));
    EXPECT_EQ(page->eval("return $('#userTable th').map((i, e) => e.textContent).get();"),
              json::parse(R"(["User Name","Password","User Type","Action"])"));
    // Every password shows as eight asterisks, although each password here has seven characters,
    // so the mask does not follow the length. The Action cell's text is empty.
    EXPECT_EQ(table_cells("#userTableBody"), json::parse(R"([["ada","********","Admin",""],
        ["sam","********","Supervisor",""],["sam","********","QC",""]])"));

    // The logged-in user goes without a question; a name's every user goes with it.
    page->eval("$('#userTableBody tr:eq(0) .delete-button').click();");
    // The first delete removes only the logged-in Admin's row, leaving the two rows that share a
    // name.
    ASSERT_TRUE(page->wait_for("$('#userTableBody tr').length === 2"));
    // Deleting one row of the shared name removes both of its rows, leaving the table empty.
    page->eval("$('#userTableBody tr:eq(0) .delete-button').click();");
    ASSERT_TRUE(page->wait_for("$('#userTableBody tr').length === 0"));
    EXPECT_TRUE(users().empty());
    // No confirmation or alert dialog appeared for either delete.
    EXPECT_TRUE(page->dialogs().empty());
}

// Rows are stored directly with SQL. The table must show them in the stored order with every
// column, and with 32 rows the table body scrolls on its own.
TEST_F(UserReportPages, TheReportTableShowsEveryRowInOrderAndScrolls) {
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) VALUES "
                 "('PARTA', '2026-12-14', '10:11:12', 'A', 'ada', 'W3', 'F2', 'PASS', '(TestItem:10) PASS', 'PASS'), "
                 "('PARTB', '2026-12-14', '23:00:01', 'C', 'quinn', 'W8', 'F9', 'FAIL', '', 'FAIL')");
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === 2"));
    EXPECT_EQ(page->eval("return $('#reportTable th').map((i, e) => e.textContent).get();"),
              json::parse(R"(["PART NO","DATE","TIME","SHIFT","OPERATOR NAME","WO","FC","RESULT","RESULT DATA","ERROR"])"));
    EXPECT_EQ(table_cells("#reportTableBody"), json::parse(R"([
        ["PARTA","2026-12-14","10:11:12","A","ada","W3","F2","PASS","(TestItem:10) PASS","PASS"],
        ["PARTB","2026-12-14","23:00:01","C","quinn","W8","F9","FAIL","","FAIL"]])"));

    // Enough rows to overflow: the body scrolls within 400 px, the table sideways in its frame.
    for (int i = 0; i < 30; ++i) {
        test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                     "VALUES ('P" + std::to_string(i) + "', '2026-12-15', '08:00:00', 'A', 'ada', 'W', 'F', 'PASS', 'x', 'PASS')");
    }
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === 32"));
    // Reads the body's max height and overflow and whether its content overflows 400 px. It also
    // reads whether the table's frame scrolls sideways. The last value compares the left edge of
    // the ninth header with that of the ninth body cell, to check that the separately scrolling
    // body keeps its columns under their headers.
    json scroll = page->eval(R"JS(
        const body = $('#reportTableBody')[0], frame = $('#reportTable').parent()[0];
        const style = getComputedStyle(body);
        const headLeft = $('#reportTable th')[8].getBoundingClientRect().left;
        const cellLeft = $('#reportTableBody tr:first td')[8].getBoundingClientRect().left;
        return [style.maxHeight, style.overflowY, body.clientHeight <= 400, body.scrollHeight > 400,
                getComputedStyle(frame).overflowX, frame.scrollWidth > frame.clientWidth, Math.round(headLeft - cellLeft)];)JS");
    // A difference of 0 px means the header and body columns line up.
    EXPECT_EQ(scroll, json::array({"400px", "auto", true, true, "auto", true, 0}));
}

// Waits until every row the table holds shows its report: the page reads reports in blocks as
// they come into view, and a row whose block is still on its way is empty.
constexpr const char* kRowsFilled = R"JS(
    const rowsFilled = async () => {
        const body = document.getElementById('reportTableBody');
        for (let tries = 0; tries < 500; tries += 1) {
            if (![...body.rows].some((r) => r.cells.length === 10 && r.cells[0].textContent === '')) return;
            await new Promise((done) => setTimeout(done, 10));
        }
    };)JS";

// The report page's module: its reports' source, its load and its blocks kept.
constexpr const char* kReportPage = R"JS(
    const { reportSource, loadReports, blocks } = await import('/report/report.js');)JS";

// With 5000 reports the table holds only rows near the view, yet its scroll height matches all
// rows. Scrolling through it view by view must show every report in order, reading each block
// once.
TEST_F(UserReportPages, ALongReportListHoldsOnlyTheRowsInViewAndShowsEveryRowInOrder) {
    std::string values;
    // Builds a single INSERT of 5000 tuples. Report i has PART NO "Pi" and the text of i as its
    // time.
    for (int i = 0; i < 5000; ++i)
        values += std::string(i ? "," : "") + "('P" + std::to_string(i) + "', '2026-12-15', '" + std::to_string(i) +
                  "', 'A', 'ada', 'W', 'F', 'PASS', '(TestItem:10) PASS', 'PASS')";
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) VALUES " +
                 values);
    page->open("report.html");
    // Waits until the page has put at least one cell in the body.
    ASSERT_TRUE(page->wait_for("$('#reportTableBody td').length > 0"));

    // The reports whose rows are in view, by their PART NO; and how many rows the table holds.
    const std::string in_view = std::string(kRowsFilled) + R"JS(
        await rowsFilled();
        const body = document.getElementById('reportTableBody'), frame = body.getBoundingClientRect();
        const rows = [...body.rows].filter((r) => r.cells.length === 10);
        const seen = rows.filter((r) => { const box = r.getBoundingClientRect();
                                          return box.bottom > frame.top + 1 && box.top < frame.bottom - 1; })
                         .map((r) => r.cells[0].textContent);
        return { held: rows.length, seen };)JS";
    // At the top, fewer than 100 rows are held and the first one in view is P0.
    json start = page->eval(in_view);
    EXPECT_LT(start["held"].get<int>(), 100);
    EXPECT_EQ(start["seen"][0], "P0");
    // The scroll height is 5000 × 52 = 260000 px: each report counts as 52 px, whether or not its
    // row is held.
    EXPECT_EQ(page->eval("const b = $('#reportTableBody')[0]; return [b.scrollHeight, b.clientHeight];"),
              json::array({5000 * 52, 400}));

    // A flick to the end shows the last report, still with a small table.
    json end = page->eval("const b = $('#reportTableBody')[0]; b.scrollTop = b.scrollHeight;"
                          "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));" +
                          in_view);
    // After a jump to the end, the table is still small and the last row in view is P4999.
    EXPECT_LT(end["held"].get<int>(), 100);
    EXPECT_EQ(end["seen"].back(), "P4999");

    // Scrolling down a view at a time from the top passes every report, in order; on the way the
    // page reads each block of reports once and keeps only the blocks near the view.
    json passed = page->eval(std::string(kRowsFilled) + kReportPage + R"JS(
        const body = document.getElementById('reportTableBody');
        body.scrollTop = 0;
        body.dispatchEvent(new Event('scroll'));
        await rowsFilled();
        const reads = [], read = reportSource.block;
        reportSource.block = (fromId, toId, count, filter) => { reads.push(fromId); return read(fromId, toId, count, filter); };
        const passed = [];
        let kept = 0;
        const range = body.scrollHeight - body.clientHeight;
        for (let top = 0; top < range + body.clientHeight; top += body.clientHeight) {
            body.scrollTop = Math.min(top, range);
            body.dispatchEvent(new Event('scroll'));
            await rowsFilled();
            kept = Math.max(kept, blocks.size);
            const frame = body.getBoundingClientRect();
            for (const row of body.rows) {
                const box = row.getBoundingClientRect();
                if (row.cells.length !== 10 || box.bottom <= frame.top + 1 || box.top >= frame.bottom - 1) continue;
                const n = Number(row.cells[0].textContent.slice(1));
                if (passed[passed.length - 1] !== n) passed.push(n);
            }
        }
        reportSource.block = read;
        return { passed, kept, reads, readsOnce: new Set(reads).size === reads.length };)JS");
    // The JS steps `scrollTop` by one client height (400 px, about 7.7 rows of 52 px) and clamps
    // it to the range, so the last step reaches the end. It pushes a number only when it differs
    // from the previous one, so overlap between views adds nothing. The block wrapper records the
    // `fromId` of every read.
    const json& numbers = passed["passed"];
    // Exactly 5000 numbers, and the next line checks that number i equals i, so no report was
    // skipped, repeated or out of order.
    ASSERT_EQ(numbers.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(numbers[i], i);
    // At no view did the page keep more than 20 blocks.
    EXPECT_LE(passed["kept"].get<int>(), 20);
    // `readsOnce` is true only when no `fromId` was read twice. On failure the list of reads is
    // printed.
    EXPECT_TRUE(passed["readsOnce"].get<bool>()) << passed["reads"].dump();
    EXPECT_GE(passed["reads"].size(), 20u);  // the blocks the first view had not read yet
}

// A source of `total` reports made in the page, report i with the id i + 1 and the PART NO "Pi",
// for lists too long to store for a test.
constexpr const char* kSyntheticReports = R"JS(
    const syntheticReports = (total) => ({
        ...reportSource,
        summary: async () => ({ count: total, pass: total, fail: 0, block_size: 200,
                                starts: [[1, Math.ceil(total / 200)]], last_id: total }),
        block: async (fromId, toId, count) => {
            const first = Math.max(fromId, 1);
            return Array.from({ length: Math.max(0, Math.min(count, toId - first, total + 1 - first)) },
                              (_, i) => ({ id: first + i, part_no: 'P' + (first + i - 1) }));
        },
    });)JS";

// A million rows of 52 px would need 52,000,000 px. The page's scroll height is 15,000,000 px
// instead, and the page maps that shorter range onto all the reports. The JS swaps in a synthetic
// source, reloads, and checks a view at each of several `scrollTop` values near both ends and the
// middle.
TEST_F(UserReportPages, AMillionReportsScrollThroughAShorterAreaAndStillReachBothEnds) {
    // Taller than the web view can lay out: the page scrolls a scaled area. The reports come from
    // a source made here, a million reports being too many to store for a test.
    page->open("report.html");
    // The page must be fully loaded before its module is imported and its source replaced.
    ASSERT_TRUE(page->wait_for("document.readyState === 'complete'"));
    // `syntheticReports` gives report id i + 1 the PART NO "Pi", so `slice(1)` recovers i. The 50
    // scroll events are dispatched with no await between them, so only a settled position should
    // cause reads.
    json seen = page->eval(std::string(kRowsFilled) + kReportPage + kSyntheticReports + R"JS(
        Object.assign(reportSource, syntheticReports(1000000));
        await loadReports();
        const body = document.getElementById('reportTableBody');
        const visible = () => {
            const frame = body.getBoundingClientRect();
            return [...body.rows].filter((r) => {
                const box = r.getBoundingClientRect();
                return r.cells.length === 10 && box.bottom > frame.top + 1 && box.top < frame.bottom - 1;
            }).map((r) => Number(r.cells[0].textContent.slice(1)));
        };
        const at = async (top) => {
            body.scrollTop = top;
            body.dispatchEvent(new Event('scroll'));
            await rowsFilled();
            return visible();
        };
        const out = { height: body.scrollHeight, held: body.rows.length, views: [] };
        const range = body.scrollHeight - body.clientHeight;
        for (const top of [0, 1, 30, 52, 53, 100, 5000, range / 2, range - 60, range - 52, range - 1, range])
            out.views.push(await at(top));
        // A fling across the list reads blocks where it stops, not at every view it passes.
        const reads = [], read = reportSource.block;
        reportSource.block = (...args) => { reads.push(args[0]); return read(...args); };
        for (let step = 1; step <= 50; step += 1) {
            body.scrollTop = (range * step) / 60;
            body.dispatchEvent(new Event('scroll'));
        }
        out.flingReads = reads.length;
        await rowsFilled();
        out.afterFling = visible().length;
        reportSource.block = read;
        return out;)JS");
    // The scaled scroll height of the area.
    EXPECT_EQ(seen["height"], 15000000);
    // During the fling, at most two block reads happen, even though 50 positions are passed.
    EXPECT_LE(seen["flingReads"].get<int>(), 2);
    // After the fling settles, at least 7 rows are in view, about 400 / 52 ≈ 7.7 rows.
    EXPECT_GE(seen["afterFling"].get<int>(), 7);
    // Even with a million reports, fewer than 100 rows are held.
    EXPECT_LT(seen["held"].get<int>(), 100);
    const json& views = seen["views"];
    // The top position shows report 0 first, and the bottom position shows report 999999 last.
    EXPECT_EQ(views.front().front(), 0);
    EXPECT_EQ(views.back().back(), 999999);
    for (const json& view : views) {
        // Each view holds at least 7 rows, numbered consecutively with no gap, even under the
        // scaling.
        ASSERT_GE(view.size(), 7u) << view.dump();  // a full view of 400 px
        for (std::size_t i = 1; i < view.size(); ++i) EXPECT_EQ(view[i], view[i - 1].get<int>() + 1) << view.dump();
    }
    // The views' `scrollTop` values rise in the list's order, so each view must start at or after
    // the previous one.
    for (std::size_t i = 1; i < views.size(); ++i) EXPECT_GE(views[i][0], views[i - 1][0]);
}

// A summary that throws must leave the table without report rows. A block whose first read throws
// must be read again on the next scroll, so that its rows fill in.
TEST_F(UserReportPages, AFailedLoadLeavesTheTableEmptyAndABlockThatFailsIsAskedForAgain) {
    page->open("report.html");
    // Waits for the page to finish loading before its module is imported.
    ASSERT_TRUE(page->wait_for("document.readyState === 'complete'"));
    // Row 200's top sits at 200 × 52 px, which puts the second block of 200 (start 200) in view.
    // The first scroll event's read fails. The second event, 50 ms later, asks again.
    json seen = page->eval(std::string(kRowsFilled) + kReportPage + kSyntheticReports + R"JS(
        const body = document.getElementById('reportTableBody');
        const cells = () => [...body.rows].filter((r) => r.cells.length === 10).map((r) => r.cells[0].textContent);
        const out = {};
        Object.assign(reportSource, { ...syntheticReports(1000), summary: async () => { throw 'Failed to fetch report data: gone'; } });
        await loadReports();
        out.failedLoad = cells().length;

        // The first read of the second block fails: its rows stay empty until the view asks again.
        const reads = [], source = syntheticReports(1000);
        Object.assign(reportSource, {
            ...source,
            block: async (fromId, toId, count, filter) => {
                const start = fromId - 1;
                reads.push(start);
                if (start === 200 && reads.filter((s) => s === 200).length === 1) throw 'Failed to fetch report data: gone';
                return source.block(fromId, toId, count, filter);
            },
        });
        await loadReports();
        body.scrollTop = 200 * 52;
        body.dispatchEvent(new Event('scroll'));
        await new Promise((done) => setTimeout(done, 50));
        body.dispatchEvent(new Event('scroll'));
        await rowsFilled();
        out.readsOfTheFailedBlock = reads.filter((s) => s === 200).length;
        out.emptyRows = cells().filter((text) => text === '').length;
        return out;)JS");
    // `emptyRows` being 0 shows that the second read filled the rows the failed read had left
    // empty.
    EXPECT_EQ(seen, json::parse(R"({"failedLoad": 0, "readsOfTheFailedBlock": 2, "emptyRows": 0})"));
}

// ---- Finding, reading and exporting reports -------------------------------------------------------

namespace {

// `count` reports, report i with the PART NO "P<i % 3>", the date 2026-05-0<1 + i % 2>, every fifth
// a FAIL, operator "op<i % 2>" and the label "LABEL-<i>".
void store_reports(int count) {
    // Every tuple of the reports is appended to one VALUES list.
    std::string values;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Example: i = 10 gives "P1", the second day, time "10", "op0", FAIL (10 % 5 == 0) and
        // "LABEL-10". Of 30 reports, 6 are FAIL and 10 are P1.
        values += std::string(i ? "," : "") + "('P" + std::to_string(i % 3) + "', '2026-05-0" + std::to_string(1 + i % 2) +
                  "', '" + n + "', 'A', 'op" + std::to_string(i % 2) + "', 'W', 'F', '" + (i % 5 == 0 ? "FAIL" : "PASS") +
                  "', '(TestItem " + n + ")', 'E', 'LABEL-" + n + "')";
    }
    // The serial column is filled here, so label scans and the export can find "LABEL-i".
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial) "
                 "VALUES " + values);
}

// The PART NO and TIME cells of the rows whose reports are in view, once every row shows its report.
constexpr const char* kRowsInView = R"JS(
    await rowsFilled();
    const body = document.getElementById('reportTableBody'), frame = body.getBoundingClientRect();
    return [...body.rows].filter((r) => {
        const box = r.getBoundingClientRect();
        return r.cells.length === 10 && box.bottom > frame.top + 1 && box.top < frame.bottom - 1;
    }).map((r) => r.cells[0].textContent + ' ' + r.cells[2].textContent);)JS";

}  // namespace

// A report with a 60-step reply and a long operator name is saved through the reports module.
// Tapping a row opens a panel listing every field, with the reply keeping its line breaks and the
// card scrolling. A tap on the hint closes the panel.
TEST_F(UserReportPages, ATappedRowOpensTheReportInFullAndATapClosesIt) {
    std::string reply = "(TEST START";
    // Each step is joined with CRLF, so the reply holds more than 60 line breaks.
    for (int i = 1; i <= 60; ++i) reply += "\r\nSTEP " + std::to_string(i) + " OK";
    reply += "\r\nTestItem:10) PASS";
    const std::string name = "Maximiliane Ødegård-Featherstonehaugh of the night shift";
    // Stored through the save path rather than raw SQL, with the station's database, kept reports,
    // session and metrics.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"PARTA", "2026-05-01", "10:11:12", "A", name, "W3", "F2", "PASS", reply, "PASS",
                                           std::string("PN1F2W301-05-2026123456")}));
    page->open("report.html");
    // Waits for the single row and its PART NO cell, so the click below hits a filled row.
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === 1 && $('#reportTableBody td').first().text() === 'PARTA'"));
    // The detail panel is hidden until a row is tapped.
    EXPECT_EQ(page->eval("return $('#reportDetail').is(':visible');"), false);

    // Taps the ninth cell, RESULT DATA, of the first row.
    page->eval("$('#reportTableBody tr').first().find('td').eq(8).click();");
    ASSERT_TRUE(page->wait_for("$('#reportDetail').is(':visible')"));
    // `parseFloat('normal')` is NaN and so falsy, which means 18 px is used when the computed line
    // height is not a number. `lines` is the reply's height divided by that line height.
    json panel = page->eval(R"JS(
        const card = document.querySelector('.report-detail-card');
        const reply = document.querySelector('.report-detail-res_data');
        return { fields: [...document.querySelectorAll('#reportDetailFields dt')].map((t) => t.textContent + '=' + t.nextElementSibling.textContent),
                 lines: Math.round(reply.getBoundingClientRect().height / parseFloat(getComputedStyle(reply).lineHeight || 18)),
                 scrolls: getComputedStyle(card).overflowY === 'auto' && card.scrollHeight > card.clientHeight };)JS");
    // The panel lists its fields in this order. APPROVED BY is empty, and STATION is the name from
    // the suite's settings.
    EXPECT_EQ(panel["fields"], json({"PART NO=PARTA", "DATE=2026-05-01", "TIME=10:11:12", "SHIFT=A", "OPERATOR NAME=" + name,
                                     "WO=W3", "FC=F2", "RESULT=PASS", "ERROR=PASS", "LABEL=PN1F2W301-05-2026123456",
                                     "APPROVED BY=", "STATION=Line 2", "RESULT DATA=" + reply}));
    // At least 60 rendered lines means the reply's CRLFs are shown as line breaks.
    EXPECT_GE(panel["lines"].get<int>(), 60) << panel;  // the reply's own line breaks
    EXPECT_TRUE(panel["scrolls"].get<bool>()) << panel;

    // Tapping the hint closes the panel.
    page->eval("document.querySelector('.report-detail-hint').click();");
    EXPECT_TRUE(page->wait_for("!$('#reportDetail').is(':visible')"));
}

// With 30 reports from `store_reports`, each filter narrows the list and the count. Example: P1 is
// i % 3 == 1, which gives 10 reports, and among them i = 10 and 25 are FAIL.
TEST_F(UserReportPages, FiltersShowWhatTheySelectWithItsCountPassesAndFails) {
    store_reports(30);
    page->open("report.html");
    // Four part options: an empty "all" entry and P0 to P2.
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === 30 && $('#filterPart option').length === 4"));
    EXPECT_EQ(page->eval("return $('#reportCount').text();"), "30 reports · 24 PASS · 6 FAIL");
    EXPECT_EQ(page->eval("return [$('#filterPart option').map((i, o) => o.value).get(), $('#filterOperator option').map((i, o) => o.value).get()];"),
              json::parse(R"([["", "P0", "P1", "P2"], ["", "op0", "op1"]])"));

    // Applies a filter, lets it act for 300 ms and waits until the rows are filled. It returns the
    // count text and the TIME cells, which equal i.
    auto shown = [](const std::string& script) {
        page->eval(script);
        page->pump(300ms);
        return page->eval(std::string(kRowsFilled) + R"JS(
            await rowsFilled();
            return [$('#reportCount').text(), [...document.getElementById('reportTableBody').rows]
                .filter((r) => r.cells.length === 10).map((r) => r.cells[2].textContent).join(' ')];)JS");
    };
    // A part and a result: chosen from the lists.
    EXPECT_EQ(shown("$('#filterPart').val('P1').trigger('change');"),
              json({"10 reports · 8 PASS · 2 FAIL", "1 4 7 10 13 16 19 22 25 28"}));
    // P1 with FAIL leaves i = 10 and 25.
    EXPECT_EQ(shown("$('#filterResult').val('FAIL').trigger('change');"), json({"2 reports · 0 PASS · 2 FAIL", "10 25"}));
    // With the part cleared, every FAIL remains: i = 0, 5, …, 25.
    EXPECT_EQ(shown("$('#filterPart').val('').trigger('change');"), json({"6 reports · 0 PASS · 6 FAIL", "0 5 10 15 20 25"}));
    // A day, typed on the on-screen keyboard: OK applies it.
    EXPECT_EQ(shown("$('#filterFrom').click(); $('#key_input').val('2026-05-02'); $('#exitButton').click();"),
              json({"3 reports · 0 PASS · 3 FAIL", "5 15 25"}));
    // The second day is odd i and op0 is even i, so nothing matches.
    EXPECT_EQ(shown("$('#filterOperator').val('op0').trigger('change');"), json({"0 reports · 0 PASS · 0 FAIL", ""}));
    // A date that is not yyyy-mm-dd is refused and changes nothing.
    json refused = shown("$('#filterTo').click(); $('#key_input').val('5/3/2026'); $('#exitButton').click();");
    // The malformed date leaves the list exactly as it was.
    EXPECT_EQ(refused, json({"0 reports · 0 PASS · 0 FAIL", ""}));
    // Only the start of the refusal message is compared.
    EXPECT_TRUE(page->eval("return $('#reportStatus').text();").get<std::string>().starts_with("Write dates as yyyy-mm-dd"));
    // Clear: every report again, in the order stored.
    json all = shown("$('#filterClear').click();");
    // Clearing brings back all 30 reports, with the original counts.
    EXPECT_EQ(all[0], "30 reports · 24 PASS · 6 FAIL");
    // The TIME cells show the stored order from the start.
    EXPECT_TRUE(all[1].get<std::string>().starts_with("0 1 2 3 4 5")) << all;
    // Clear empties every filter field and the status line.
    EXPECT_EQ(page->eval("return [$('#filterFrom').val(), $('#filterTo').val(), $('#filterPart').val(), $('#filterResult').val(), $('#filterOperator').val(), $('#reportStatus').text()];"),
              json({"", "", "", "", "", ""}));
}

// A scanner types the label's text and Enter: the page shows the report's row in view, marked,
// and the report in full; among every report when the filters leave it out.
TEST_F(UserReportPages, AScannedLabelFindsItsReport) {
    // 3000 reports, of which 600 are FAIL (every fifth one). The count is shown with thousands
    // separators.
    store_reports(3000);
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportCount').text() === '3,000 reports · 2,400 PASS · 600 FAIL'"));
    // Spreading the string sends one keydown per character to the window, followed by Enter, as a
    // scanner would. After 500 ms the result reports the label field, the marked row's TIME,
    // whether that row is fully in view, and the open panel's serial.
    auto scan = [](const std::string& text) {
        page->eval("for (const key of [..." + js(text) + ", 'Enter']) window.dispatchEvent(new KeyboardEvent('keydown', { key }));");
        page->pump(500ms);
        return page->eval(std::string(kRowsFilled) + R"JS(
            await rowsFilled();
            const found = document.querySelector('#reportTableBody tr.found');
            const box = found && found.getBoundingClientRect(), frame = document.getElementById('reportTableBody').getBoundingClientRect();
            return { field: $('#labelText').val(), found: found ? found.cells[2].textContent : null,
                     inView: !!found && box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1,
                     detail: $('#reportDetail').is(':visible') ? $('.report-detail-serial').text() : null,
                     count: $('#reportCount').text(), status: $('#reportStatus').text() };)JS");
    };
    // Report 2345's row is marked and in view, and its panel shows the label. The filters stay
    // untouched.
    json found = scan("LABEL-2345");
    EXPECT_EQ(found, json::parse(R"({"field": "LABEL-2345", "found": "2345", "inView": true, "detail": "LABEL-2345",
                                     "count": "3,000 reports · 2,400 PASS · 600 FAIL", "status": ""})"));

    // The next scan replaces the text; the report among what the filters show.
    page->eval("$('#reportDetail').click(); $('#filterPart').val('P2').trigger('change');");
    page->pump(300ms);
    found = scan("LABEL-2999");
    EXPECT_EQ(found["found"], "2999");
    // 2999 % 3 == 2, so report 2999 is among the 1000 reports of P2, and the filter stays.
    EXPECT_EQ(found["count"], "1,000 reports · 800 PASS · 200 FAIL");
    EXPECT_TRUE(found["inView"].get<bool>()) << found;

    // A report the filters leave out: every report is shown again, with it.
    page->eval("$('#reportDetail').click();");
    // 7 % 3 == 1, so P2 leaves it out. The scan then clears the filters and shows all 3000
    // reports.
    found = scan("LABEL-7");
    EXPECT_EQ(found["found"], "7");
    EXPECT_EQ(found["count"], "3,000 reports · 2,400 PASS · 600 FAIL");
    EXPECT_EQ(page->eval("return $('#filterPart').val();"), "");

    page->eval("$('#reportDetail').click();");
    // An unknown label only sets the status line and opens no panel.
    found = scan("NO-SUCH-LABEL");
    EXPECT_EQ(found["status"], "No report has the label NO-SUCH-LABEL.");
    EXPECT_EQ(found["detail"], nullptr);
}

// The export writes only the reports the filters show and names the file in the status line. Of 12
// reports, P0 is i = 0, 3, 6, 9, and only i = 0 is FAIL.
TEST_F(UserReportPages, TheExportWritesWhatIsShownAndSaysWhereItWent) {
    store_reports(12);
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#filterPart option').length === 4"));
    page->eval("$('#filterPart').val('P0').trigger('change');");
    ASSERT_TRUE(page->wait_for("$('#reportCount').text() === '4 reports · 3 PASS · 1 FAIL'"));
    page->eval("$('#exportButton').click();");
    ASSERT_TRUE(page->wait_for("$('#reportStatus').text().startsWith('Exported')"));
    const std::string status = page->eval("return $('#reportStatus').text();");
    std::vector<std::filesystem::path> files;
    // The folder belongs to this suite, so the one file in it is this export's.
    for (const auto& entry : std::filesystem::directory_iterator(export_folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // The status gives the full path of the written file.
    EXPECT_EQ(status, "Exported 4 reports to " + files[0].string() + ".");
    std::stringstream text;
    text << std::ifstream(files[0]).rdbuf();
    std::vector<std::string> rows;
    std::stringstream lines(text.str());
    // The PART NO's first two letters, then the last three cells: the label, the approver and the station.
    auto last_three = [](const std::string& line) {
        std::size_t at = line.size();
        for (int i = 0; i < 3; ++i) at = line.rfind(',', at - 1);
        return line.substr(at);
    };
    // PART NO is the second column, so its first two characters follow the first comma ("PA" in
    // the header). `getline` stops at '\n', so the '\r' of each CRLF line stays.
    for (std::string line; std::getline(lines, line);) rows.push_back(line.substr(line.find(',') + 1, 2) + last_three(line));
    EXPECT_EQ(rows, (std::vector<std::string>{"PA,SERIAL,APPROVED BY,STATION\r", "P0,LABEL-0,,\r", "P0,LABEL-3,,\r",
                                              "P0,LABEL-6,,\r", "P0,LABEL-9,,\r"}));
    // Removing the file keeps the folder empty for any later export.
    std::filesystem::remove(files[0]);
}

// ---- The audit trail ------------------------------------------------------------------------------

// Admin and QC find the changes behind a button of the report page, newest first, each its time,
// who and what it changed; a date typed on the on-screen keyboard narrows them; the panel fits the
// smallest screen. A Supervisor, whom the station does not answer, sees no button.
TEST_F(UserReportPages, AdminAndQcSeeTheChangesPanelFilteredByDate) {
    // The rows the set-up's own changes wrote are deleted, so only the two inserted below remain.
    test_db::run("DELETE FROM audit_trail");  // the set-up's own changes
    test_db::run("INSERT INTO audit_trail (made_at, made_by, command, before_rows, after_rows) VALUES "
                 "('2026-05-01 08:00:00', 'ann', 'store_port_setting', "
                 "'[{\"tavrin_port\":\"a\",\"printer_port\":\"p\"}]', '[{\"tavrin_port\":\"b\",\"printer_port\":\"p\"}]'), "
                 "('2026-05-02 09:30:00', 'bob', 'delete_part_entry', '[{\"part_no\":\"P-1\"}]', '[]')");
    // A logged-in Supervisor must not see the audit button.
    test_db::run("UPDATE user_logged SET username = 'sue', role = 'Supervisor'");
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportCount').text() !== ''"));
    page->pump(300ms);
    EXPECT_EQ(page->eval("return $('#auditButton').is(':visible');"), false);

    // A QC user on the smallest screen, 800 × 480.
    test_db::run("UPDATE user_logged SET username = 'quinn', role = 'QC'");
    ASSERT_TRUE(page->resize(800, 480));
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#auditButton').is(':visible')"));
    page->eval("$('#auditButton').click();");
    // Both entries must be shown before the text is read.
    ASSERT_TRUE(page->wait_for("$('#auditPanel').is(':visible') && $('#auditEntries li').length === 2"));
    const std::string entries = "return [...document.querySelectorAll('#auditEntries li')].map((li) => li.textContent);";
    // Newest first. `textContent` joins the summary and the change with no separator between them.
    EXPECT_EQ(page->eval(entries), json({"2026-05-02 09:30:00 · bob · delete_part_entryremoved part_no P-1",
                                         "2026-05-01 08:00:00 · ann · store_port_settingtavrin_port: a → b"}));
    // The card fits the 800 × 480 view on every side.
    EXPECT_EQ(page->eval(R"JS(const box = document.querySelector('.audit-card').getBoundingClientRect();
                             return box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;)JS"),
              true);

    page->eval("$('#auditFrom').click();");
    // The typed value below goes to the on-screen keyboard, so the test waits for it to open.
    ASSERT_TRUE(page->wait_for("(await import('/shared/keyboard.js')).keyboard.isOpen()"));
    page->eval("$('#key_input').val('2026-05-02'); $('#exitButton').click();");
    // The from date keeps only the later change.
    ASSERT_TRUE(page->wait_for("$('#auditEntries li').length === 1"));
    // The count uses the singular for one change.
    EXPECT_EQ(page->eval("return [$('#auditFrom').val(), $('#auditCount').text()];"), json({"2026-05-02", "1 change"}));
    page->eval("$('#auditClose').click();");
    EXPECT_TRUE(page->wait_for("!$('#auditPanel').is(':visible')"));
    // Puts back the suite's 1280 × 800 screen for the tests that share this page.
    page->resize(1280, 800);
}
