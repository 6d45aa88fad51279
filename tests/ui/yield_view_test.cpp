// Yield at a glance in the real web view: the report page's yield view draws, for the filters set,
// the same passes and fails as its count line (per hour of the day, per shift of the week, per
// part) on the small screen, and a tapped bar shows its numbers; the plant report's one HTML file,
// opened in a web view of its own, draws what station-db counted and loads nothing beside itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/page_script.hpp"
#include "support/plant_databases.hpp"
#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

namespace {

// The chart drawn on the page: its bars' labels, passes, fails and yields, and the sums of the
// passes and fails beside the count line's figures.
constexpr const char* kChartNow = R"JS(
  const chart = Chart.getChart('yieldChart');
  const [pass, fail, yields] = chart.data.datasets.map((d) => d.data);
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  const line = $('#reportCount').text().match(/([\d,]+) PASS · ([\d,]+) FAIL/).slice(1).map((n) => Number(n.replace(/,/g, '')));
  return { title: $('#yieldTitle').text(), totals: $('#yieldTotals').text(), labels: chart.data.labels,
           pass, fail, yields, sums: [sum(pass), sum(fail)], countLine: line };
)JS";

// Taps bar `index` of the chart (a click in its column, as a touch screen's tap arrives); the chart
// takes it at its next frame.
std::string tap_bar(int index) {
    return "const chart = Chart.getChart('yieldChart'); const bar = chart.getDatasetMeta(0).data[" + std::to_string(index) +
           "]; const box = chart.canvas.getBoundingClientRect(); chart.canvas.dispatchEvent(new MouseEvent('click', "
           "{ clientX: box.left + bar.x, clientY: box.top + (chart.chartArea.top + chart.chartArea.bottom) / 2, bubbles: true }));";
}

class YieldViewPage : public PageSuite {
protected:
    void SetUp() override {
        test_db::reset_database();
        record_user("sam", "Supervisor");  // the report page and its yield are a Supervisor's
    }

    // Reports as the run page writes them, on either clock.
    static void store(const std::vector<std::vector<std::string>>& reports) {
        std::string values;
        for (const auto& r : reports)
            values += std::string(values.empty() ? "" : ", ") + "('" + r[0] + "', '" + r[1] + "', '" + r[2] + "', '" + r[3] +
                      "', 'ada', 'W', 'F', '" + r[4] + "', '', '')";
        test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                     "VALUES " + values);
    }

    static json chart_after(const std::string& script, const std::string& ready) {
        page->eval(script);
        EXPECT_TRUE(page->wait_for(ready, 10s)) << ready;
        page->pump(100ms);
        return page->eval(kChartNow);
    }
};

}  // namespace

TEST_F(YieldViewPage, TheChartsShowTheCountLinesPassesAndFailsPerHourShiftAndPart) {
    // Wednesday 2026-12-16, and a report of the day before that the filters leave out. The night
    // shift's report after midnight belongs to Tuesday's night shift.
    store({{"P1", "2026-12-16", "08:05:00", "A", "PASS"}, {"P1", "2026-12-16", "08:10:00", "A", "PASS"},
           {"P1", "2026-12-16", "8:30:00 AM", "A", "PASS"}, {"P1", "2026-12-16", "08:40:00", "A", "FAIL"},
           {"P2", "2026-12-16", "2:15:00 PM", "B", "PASS"}, {"P2", "2026-12-16", "14:20:00", "B", "PASS"},
           {"P2", "2026-12-16", "01:00:00", "C", "FAIL"}, {"P1", "2026-12-16", "23:00:00", "C", "PASS"},
           {"P1", "2026-12-15", "10:00:00", "A", "PASS"}});
    ASSERT_TRUE(page->resize(800, 480));
    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportCount').text() === '9 reports · 7 PASS · 2 FAIL'"));
    page->eval("$('#filterFrom').val('2026-12-16'); $('#filterTo').val('2026-12-16'); $('#filterResult').trigger('change');");
    ASSERT_TRUE(page->wait_for("$('#reportCount').text() === '8 reports · 6 PASS · 2 FAIL'"));

    // The Yield button puts the view in the table's place; it opens on the filters' day, per hour.
    json hours = chart_after("$('#yieldButton').click();", "!!Chart.getChart('yieldChart')");
    EXPECT_TRUE(page->eval("return $('.report-wrap').is(':hidden') && $('#yieldButton').text() === 'Table';").get<bool>());
    EXPECT_EQ(hours["title"], "2026-12-16, Wed");
    EXPECT_EQ(hours["labels"].size(), 24u);
    EXPECT_EQ(hours["pass"], json({0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(hours["fail"], json({0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hours["yields"][8], 75);
    EXPECT_EQ(hours["yields"][2], nullptr);
    EXPECT_EQ(hours["sums"], hours["countLine"]);
    EXPECT_EQ(hours["totals"], "Total: 8 reports · 6 PASS · 2 FAIL · yield 75.0 %");

    // A tapped bar shows its numbers under the chart.
    page->eval(tap_bar(8));
    EXPECT_TRUE(page->wait_for("$('#yieldPicked').text() === '2026-12-16 08:00–09:00 · 4 reports · 3 PASS · 1 FAIL · yield 75.0 %'"))
        << page->eval("return $('#yieldPicked').text();");

    json shifts = chart_after("$('.yield-tab[data-view=shifts]').click();", "$('#yieldTitle').text().startsWith('Week')");
    EXPECT_EQ(shifts["title"], "Week 2026-12-14 – 2026-12-20");
    EXPECT_EQ(shifts["labels"][3], json({"A", "Tue 15"}));
    // Mon A B C, Tue A B C, Wed A B C, ...: Tuesday's night shift holds the FAIL of 01:00 on Wednesday.
    EXPECT_EQ(shifts["pass"], json({0, 0, 0, 0, 0, 0, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(shifts["fail"], json({0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(shifts["sums"], shifts["countLine"]);

    json parts = chart_after("$('.yield-tab[data-view=parts]').click();", "$('#yieldTitle').text() === 'Parts'");
    EXPECT_EQ(parts["labels"], json({"P1", "P2"}));
    EXPECT_EQ(parts["pass"], json({4, 2}));
    EXPECT_EQ(parts["fail"], json({1, 1}));
    EXPECT_EQ(parts["yields"], json({80, 66.7}));
    EXPECT_EQ(parts["sums"], parts["countLine"]);

    // A day the filters leave out draws empty; new filters bring their own day.
    chart_after("$('.yield-tab[data-view=hours]').click();", "$('#yieldTitle').text().startsWith('2026-12-16')");
    json earlier = chart_after("$('#yieldEarlier').click();", "$('#yieldTitle').text().startsWith('2026-12-15')");
    EXPECT_EQ(earlier["sums"], json({0, 0}));
    json other_day = chart_after("$('#filterFrom').val('2026-12-15'); $('#filterTo').val('2026-12-15'); $('#filterResult').trigger('change');",
                                 "$('#reportCount').text().startsWith('1 report') && $('#yieldTotals').text().startsWith('Total: 1 report')");
    EXPECT_EQ(other_day["title"], "2026-12-15, Tue");
    EXPECT_EQ(other_day["sums"], other_day["countLine"]);

    // Back to the table, as it was.
    page->eval("$('#yieldButton').click();");
    EXPECT_TRUE(page->eval("return $('#yieldView').is(':hidden') && $('.report-wrap').is(':visible') && "
                           "$('#yieldButton').text() === 'Yield';").get<bool>());
    EXPECT_TRUE(page->console().empty()) << json(page->console()).dump(1);
}

// ---- The plant report's HTML ------------------------------------------------------------------------

namespace {

std::string run_station_db(const std::string& arguments) {
    const std::string command = STATION_DB " " + arguments;
    const test_program::Outcome ran = test_program::run(command);
    if (ran.status != 0) ADD_FAILURE() << command << " failed:\n" << ran.output;
    return ran.output;
}

// A web view of its own (not the station's window, which opens only the station's pages) that
// notes every resource it loads.
struct FileView {
    GtkWidget* window = gtk_offscreen_window_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    std::vector<std::string> loaded;

    FileView() {
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        g_signal_connect(view, "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer self) {
                             static_cast<FileView*>(self)->loaded.emplace_back(webkit_uri_request_get_uri(request));
                         }),
                         this);
    }
    ~FileView() { gtk_widget_destroy(window); }

    static void wait(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    json eval(const std::string& body) {
        auto answer = page_script::run(view, body, wait);
        if (!answer) ADD_FAILURE() << answer.error();
        return answer ? json::parse(*answer) : json();
    }
};

}  // namespace

class PlantReportPage : public PageSuite {};  // the suite's window brings up GTK

TEST_F(PlantReportPage, TheOneFileReportDrawsWhatWasCountedAndLoadsNothingElse) {
    PlantDatabases plant;
    plant.store(plant.line1, {{"P1", "2026-05-01", "A", "PASS", "LINE-1"}, {"P1", "2026-05-01", "A", "FAIL", "LINE-1"},
                              {"P2", "2026-05-02", "B", "PASS", "LINE-1"}, {"P2", "2026-05-02", "C", "PASS", "LINE-2"},
                              {"</script><b>", "2026-05-02", "C", "FAIL", "LINE-2"}},
                true);
    plant.store(plant.line2, {{"P3", "2026-05-02", "A", "PASS"}, {"P3", "2026-05-02", "B", "FAIL"},
                              {"P3", "2026-05-02", "B", "PASS"}});
    const std::string options = "plant-report --config " + plant.config.string() + " --from 2026-05-01 --to 2026-05-31";
    const json counted = json::parse(run_station_db(options + " --format json"));
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("plant-" + std::to_string(getpid()) + ".html");
    std::ofstream(file) << run_station_db(options + " --format html");

    FileView view;
    const std::string uri = "file://" + file.string();
    webkit_web_view_load_uri(view.view, uri.c_str());
    FileView::wait([&] { return !webkit_web_view_is_loading(view.view); });
    const json charts = view.eval(R"JS(
        return plantCharts.map(({ station, kind, chart }) => ({ station, kind, labels: chart.data.labels,
          pass: chart.data.datasets[0].data, fail: chart.data.datasets[1].data, yields: chart.data.datasets[2].data }));)JS");
    std::filesystem::remove(file);
    EXPECT_EQ(view.loaded, std::vector<std::string>{uri});

    // The stations' chart, then each station's parts and shifts: every bar as station-db counted it.
    const json& stations = counted["stations"];
    ASSERT_EQ(stations.size(), 3u) << counted.dump(1);
    ASSERT_EQ(charts.size(), 1 + 2 * stations.size()) << charts.dump(1);
    // Bars by label: [pass, fail, yield].
    auto bars = [](const json& chart) {
        std::map<std::string, json> by_label;
        for (std::size_t i = 0; i < chart["labels"].size(); ++i)
            by_label[chart["labels"][i].get<std::string>()] = json({chart["pass"][i], chart["fail"][i], chart["yields"][i]});
        return by_label;
    };
    auto expected = [](const json& groups, const std::string& key) {
        std::map<std::string, json> by_name;
        for (const json& g : groups) by_name[g[key].get<std::string>()] = json({g["pass"], g["fail"], g["yield"]});
        return by_name;
    };
    json named = json::array();
    for (json s : stations) {
        s["name"] = s["station"].is_null() ? s["database"].get<std::string>()
                                            : s["database"].get<std::string>() + " · " + s["station"].get<std::string>();
        named.push_back(s);
    }
    EXPECT_EQ(charts[0]["kind"], "stations");
    EXPECT_EQ(bars(charts[0]), expected(named, "name"));
    for (std::size_t i = 0; i < stations.size(); ++i) {
        SCOPED_TRACE(stations[i].dump());
        EXPECT_EQ(bars(charts[1 + 2 * i]), expected(stations[i]["parts"], "part_no"));
        EXPECT_EQ(bars(charts[2 + 2 * i]), expected(stations[i]["shifts"], "shift"));
    }
    EXPECT_EQ(stations[1]["parts"][0]["part_no"], "</script><b>");  // a part's name stays text
}
