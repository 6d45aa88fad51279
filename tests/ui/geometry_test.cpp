// Every page on the touch screens stations have, from 800×480 up, in the real web view: each
// visible control lies inside the window and is big enough to tap, no text is smaller than 14 px,
// and the document itself never scrolls; only a page's tables and lists scroll, inside their own
// area. Each page is looked at in the states where it shows the most: the run page with a part
// loaded and a failed cycle waiting for its rejection, the settings page with each section, the
// tables full, and every page that has the on-screen keyboard also with the keyboard open.
// A failing view is saved as <page>-<width>x<height>-<view>.png in geometry-shots/ beside this
// test; with GEOMETRY_SHOTS_ALL set in the environment, every view is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

namespace {

struct ScreenSize {
    int width, height;
};

void PrintTo(const ScreenSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

const ScreenSize kSizes[] = {{800, 480}, {800, 600}, {1024, 600}, {1280, 800}, {1920, 1080}};

// One look at the page: `js` brings it into the state to look at (an async function body), and
// `ready` is the condition that then holds.
struct View {
    std::string name, js, ready;
};

struct PageCase {
    std::string name;
    std::function<void()> arrange;  // rows and settings the page shows; may open pages to set them
    std::string file;
    std::function<void()> arrive;   // steps on the opened page before the views
    std::vector<View> views;
    // Areas that may scroll inside themselves (tables, lists, the test log); any other box whose
    // content overflows it is a fault.
    std::string scroll_areas;
    // Elements that must be seen whole at once beside the controls (the run page's panels).
    std::vector<std::string> shown;
};

// Measures the page as it stands and returns one text per fault. The rules:
//  - the document scrolls neither way;
//  - every visible control (buttons, links, fields, list items, the keys) lies inside the window
//    and inside every ancestor that clips it, unless an allowed scroll area holds it, which must
//    then lie inside the window itself; a radio button or check box is measured by its label;
//  - a control is at least `tap` px wide and high;
//  - every visible text is at least 14 px;
//  - no box other than an allowed scroll area (or a field) has content beyond its edge.
constexpr const char* kMeasure = R"JS(
const tap = __TAP__, areas = __AREAS__, shown = __SHOWN__;
const faults = new Set();
const W = innerWidth, H = innerHeight, slack = 0.5;
const name = (e) => e.id ? '#' + e.id
    : e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : '') +
      (e.childElementCount === 0 && e.textContent.trim() ? ' "' + e.textContent.trim().slice(0, 24) + '"' : '');
const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const inside = (r, b) => r.left >= b.left - slack && r.top >= b.top - slack && r.right <= b.right + slack && r.bottom <= b.bottom + slack;
const box = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
const screen = { left: 0, top: 0, right: W, bottom: H };
const isArea = (e) => areas !== '' && e.matches(areas);
const clips = (e) => { const s = getComputedStyle(e); return s.overflowX !== 'visible' || s.overflowY !== 'visible'; };
const isField = (e) => ['INPUT', 'SELECT', 'TEXTAREA'].includes(e.tagName);
const isChoice = (e) => e.type === 'radio' || e.type === 'checkbox';

const root = document.scrollingElement || document.documentElement;
if (root.scrollHeight > H || root.scrollWidth > W)
  faults.add(`the document scrolls: ${root.scrollWidth}x${root.scrollHeight} in ${W}x${H}`);

// Where a control must lie: inside the clipping ancestors up to the first allowed scroll area
// (which itself must be inside the window), else inside the window.
function placed(e, r, what) {
  for (let a = e.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
    if (getComputedStyle(a).position === 'fixed' && !clips(a)) break;
    if (!clips(a)) continue;
    if (isArea(a)) {
      const ar = a.getBoundingClientRect();
      if (!inside(ar, screen)) faults.add(`the scroll area ${name(a)} at ${box(ar)} is outside the window`);
      return;
    }
    const ar = a.getBoundingClientRect();
    if (!inside(r, ar)) { faults.add(`${what} ${name(e)} at ${box(r)} is cut off by ${name(a)} at ${box(ar)}`); return; }
  }
  if (!inside(r, screen)) faults.add(`${what} ${name(e)} at ${box(r)} is outside the window`);
}

const controls = 'button, a[href], input:not([type=hidden]), select, textarea, li, .tile, [onclick]';
for (const e of document.querySelectorAll(controls)) {
  if (!visible(e)) continue;
  const target = isChoice(e) && e.closest('label') ? e.closest('label') : e;
  const r = target.getBoundingClientRect();
  placed(target, r, 'control');
  if (r.width < tap - slack || r.height < tap - slack)
    faults.add(`control ${name(target)} is ${Math.round(r.width)}x${Math.round(r.height)}, less than ${tap}x${tap}`);
}

for (const selector of shown) {
  const e = document.querySelector(selector);
  if (!e || !visible(e)) { faults.add(`${selector} is not shown`); continue; }
  placed(e, e.getBoundingClientRect(), 'panel');
}

for (const e of document.body.querySelectorAll('*')) {
  if (!visible(e)) continue;
  const s = getComputedStyle(e);
  if (isChoice(e)) continue;  // its label holds its text
  const text = isField(e) ? (e.value || e.placeholder || '').trim()
      : Array.from(e.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
  if (text && parseFloat(s.fontSize) < 14) faults.add(`text of ${name(e)} is ${s.fontSize}`);
  if (!isField(e) && !isArea(e) && !e.closest(areas || ':not(*)') &&
      (e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1) && clips(e))
    faults.add(`${name(e)} overflows: ${e.scrollWidth}x${e.scrollHeight} in ${e.clientWidth}x${e.clientHeight}`);
}
return [...faults];
)JS";

std::string replace(std::string text, const std::string& key, const std::string& value) {
    return text.replace(text.find(key), key.size(), value);
}

View keyboard_on(const std::string& field) {
    return {"keyboard", "$('" + field + "').click();", "$('#keyboard').is(':visible')"};
}

}  // namespace

class PageGeometry : public CellPageSuite, public ::testing::WithParamInterface<std::tuple<int, ScreenSize>> {
public:
    static std::vector<PageCase> cases();
    static std::string case_name(const ::testing::TestParamInfo<ParamType>& info) {
        const auto& [index, size] = info.param;
        return cases().at(static_cast<std::size_t>(index)).name + "_" + std::to_string(size.width) + "x" +
               std::to_string(size.height);
    }

protected:
    static void SetUpTestSuite() { start_cell({"--programs", "PARTA", "--test-ms", "100", "--gap-ms", "30"}); }

    static void log_in(const std::string& user, const std::string& role) {
        invoke("login_update", {{"username", user}, {"role", role}});
    }

    // PARTA (a program of the cell) and `count` - 1 more parts.
    static void add_parts(int count) {
        std::string values;
        for (int i = 1; i <= count; ++i)
            values += std::string(i > 1 ? ", " : "") + "('" + (i == 1 ? std::string("PARTA") : "PART-" + std::to_string(i)) +
                      "', 'PN-" + std::to_string(1000 + i) + "', 'WO-7', 'FC-2', 'CB-1', 500, 'Data Matrix')";
        test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                     "VALUES " + values);
    }

    static void add_reports(int count) {
        std::string values;
        for (int i = 1; i <= count; ++i) {
            const std::string second = (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
            values += std::string(i > 1 ? ", " : "") + "('PARTA', '2026-12-14', '10:0" + std::to_string(i / 60) + ":" +
                      second + "', 'A', 'ada', 'WO-7', 'FC-2', '" + (i % 3 ? "PASS" : "FAIL") +
                      "', '(SAVE:OK TestItem:10 PASS) PASS', 'PASS')";
        }
        test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                     "VALUES " + values);
    }

    static void register_users(int count) {
        page->open("index.html");
        for (int i = 1; i <= count; ++i)
            invoke("register_user", {{"userName", "user" + std::to_string(i)},
                                     {"password", "pw-" + std::to_string(i)},
                                     {"userType", i % 2 ? "QC" : "Operator"}});
    }
};

std::vector<PageCase> PageGeometry::cases() {
    const View as_loaded{"loaded", "", "true"};
    const auto admin = [] {
        page->open("index.html");
        log_in("ada", "Admin");
    };
    const auto nothing = [] {};
    return {
        {"index", nothing, "index.html", nothing, {as_loaded, keyboard_on("#username")}, "", {}},
        {"dashboard", admin, "dashboard.html", [] { page->pump(300ms); }, {as_loaded}, "", {}},
        {"run_page",
         [] {
             set_up_station(false);
             add_parts(12);
             register_staff();
             log_in("ada", "Admin");
             cell->force_verdicts({"FAIL"});
         },
         "run_page.html",
         [] { ASSERT_TRUE(page->wait_for("$('#partNames li').length === 12", 10s)) << "start-up did not finish"; },
         {{"part list", "$('#partName').click();", "$('#partNames').is(':visible')"},
          // PARTA loaded and a failed cycle waiting for its rejection, with the longest message of
          // the process box (2 s after Start).
          {"waiting for rejection", R"JS(
              $('#partNames li').filter((i, e) => e.dataset.value === 'PARTA').click();
              while ($('#startCycleBtn').prop('disabled')) await new Promise((done) => setTimeout(done, 20));
              $('#startCycleBtn').click();)JS",
           "$('#testLog .log-line').length === 1 && $('#processMessage').text().includes('midway')"},
          {"keyboard", "$('#rejectBtn').click();", "$('#keyboard').is(':visible')"}},
         "#testLog, #partNames",
         {"#processBox", "#processMessage", "#passCount", "#failCount", "#timer", "#date", "#time", "#shift", "#testLog"}},
        {"setting_page", nothing, "setting_page.html", nothing,
         {{"port", "$('[data-section=port-setting]').click();", "true"},
          {"rejection", "$('[data-section=rejection-setting]').click();", "true"},
          {"printer", "$('[data-section=printer-setting]').click();", "true"},
          {"print sizes", "$('#print-size').click();", "$('#print-size-options').is(':visible')"},
          {"print types", "$(document.body).click(); $('#print-type').click();", "$('#print-type-options').is(':visible')"},
          {"shift", "$(document.body).click(); $('[data-section=shift-setting]').click();", "true"},
          {"cycle", "$('[data-section=cycle-setting]').click();", "true"},
          keyboard_on("#cycle-pin")},
         ".dropdown-list", {}},
        {"partname", admin, "partname.html", [] { page->pump(300ms); }, {as_loaded, keyboard_on("#part_no")}, "", {}},
        {"part_table", [] { add_parts(25); }, "part_table.html", nothing,
         {{"loaded", "", "$('#partTableBody tr').length === 25"}}, ".table-wrap", {}},
        {"user_register_page", nothing, "user_register_page.html", nothing,
         {as_loaded, keyboard_on("#reg-username")}, "", {}},
        {"user_table", [] { register_users(20); }, "user_table.html", nothing,
         {{"loaded", "", "$('#userTableBody tr').length === 20"}}, ".table-wrap", {}},
        {"report", [] { add_reports(60); }, "report.html", nothing,
         {{"loaded", "", "$('#reportTableBody tr:not(.report-spacer)').length > 0"},
          {"filters", "$('#filterButton').click();", "$('#reportFilters').is(':visible')"},
          {"keyboard", "$('#filterDone').click(); $('#labelText').click();", "$('#keyboard').is(':visible')"},
          {"report in full", "(await import('/shared/keyboard.js')).keyboard.hide(); $('#reportTableBody tr:not(.report-spacer)').first().click();",
           "$('#reportDetail').is(':visible')"},
          {"yield per hour", "$('#reportDetail').click(); $('#yieldButton').click();", "!!Chart.getChart('yieldChart')"},
          {"yield per shift", "$('.yield-tab[data-view=shifts]').click();", "$('#yieldTitle').text().startsWith('Week')"},
          {"yield per part", "$('.yield-tab[data-view=parts]').click();", "$('#yieldTitle').text() === 'Parts'"}},
         ".report-wrap, #reportTableBody, .report-card", {}},
    };
}

TEST_P(PageGeometry, EveryControlFitsTheWindowAndIsBigEnoughToTap) {
    const auto& [index, size] = GetParam();
    const PageCase c = cases().at(static_cast<std::size_t>(index));
    const std::string size_name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const int tap = size.width >= 1024 ? 44 : 40;

    test_db::reset_database();
    record_user("ada", "Admin");  // every page open to its user (a case may record another)
    c.arrange();
    ASSERT_TRUE(page->resize(size.width, size.height)) << "the window did not take the size " << size_name;
    page->open(c.file);
    c.arrive();
    if (HasFatalFailure()) return;

    for (const View& view : c.views) {
        SCOPED_TRACE(c.name + " at " + size_name + ", " + view.name);
        if (!view.js.empty()) page->eval(view.js);
        ASSERT_TRUE(page->wait_for(view.ready, 10s)) << "the view did not come: " << view.ready;
        page->pump(100ms);  // the layout settles
        std::string measure = replace(kMeasure, "__TAP__", std::to_string(tap));
        measure = replace(measure, "__AREAS__", json(c.scroll_areas).dump());
        measure = replace(measure, "__SHOWN__", json(c.shown).dump());
        const json faults = page->eval(measure);
        const bool fits = faults.is_array() && faults.empty();
        if (fits && !std::getenv("GEOMETRY_SHOTS_ALL")) continue;
        std::string view_name = view.name;
        std::replace(view_name.begin(), view_name.end(), ' ', '-');
        const std::filesystem::path shot = std::filesystem::path(SHOTS_DIR) / (c.name + "-" + size_name + "-" + view_name + ".png");
        std::filesystem::create_directories(shot.parent_path());
        page->screenshot(shot.string());
        if (!fits) ADD_FAILURE() << faults.dump(2) << "\nscreenshot: " << shot.string();
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageGeometry,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(PageGeometry::cases().size())),
                                            ::testing::ValuesIn(kSizes)),
                         PageGeometry::case_name);
