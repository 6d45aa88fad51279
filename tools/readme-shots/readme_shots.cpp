// Takes the README's pictures from the real window (the page test harness: the product's window
// shell, pages and commands) on the demo data and the simulated cell: the login page, the run page
// in the middle of a cycle, the label that cycle printed, the report page with that label
// scanned back, its report open in full, and the report page's yield view of the day.
// tools/readme-screenshots runs it with a private database and a virtual screen, and shrinks the
// pictures.
//
//   readme_shots OUT_DIR [WIDTH HEIGHT]       (default 1024 x 600, a common 7-inch station panel)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cell_sim.hpp"
#include "support/test_db.hpp"
#include "ui/harness.hpp"

namespace fs = std::filesystem;

namespace {

int failed(const std::string& why) {
    std::cerr << "readme_shots: " << why << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);  // a failed harness step is printed
    if (argc != 2 && argc != 4) return failed("usage: readme_shots OUT_DIR [WIDTH HEIGHT]");
    const fs::path out = argv[1];
    const int width = argc == 4 ? std::atoi(argv[2]) : 1024, height = argc == 4 ? std::atoi(argv[3]) : 600;
    fs::create_directories(out);

    cell_sim::SimulatedCell cell({"--programs", "TVR-100,TVR-200,TVR-300", "--test-ms", "400", "--gap-ms", "60"});
    test_settings::use_settings_with("[gpio]\nsimulated=" + cell.gpio().string() + "\n");
    test_db::reset_database();
    const std::string seed = std::string(STATION_DB) + " seed-demo --cell '" + cell.dir().string() + "' >/dev/null";
    if (std::system(seed.c_str()) != 0) return failed("station-db seed-demo failed");
    // A shift's work so far on the part shown.
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('TVR-100', 127, 3)");

    PageHarness page;
    if (!page.resize(width, height)) return failed("the window did not take the size");

    // The login page, the operator's name and password typed.
    page.open("index.html");
    page.eval("$('#username').val('operator'); $('#password').val('oper-1234');");
    page.pump(300ms);
    page.screenshot((out / "login.png").string());

    // Log in; the operator goes straight on to the run page. Pick the part and run a cycle that
    // passes: its label is printed and the page waits for it to be scanned.
    page.eval("$('#loginButton').click();");
    for (int i = 0; i < 500 && page.current_page() != "run_page.html"; ++i) page.pump(20ms);
    if (!page.wait_for("document.readyState === 'complete' && $('#partNames li').length === 3", 10s))
        return failed("the run page did not start");
    page.eval("$('#partName').click(); $('#partNames li').filter((i, e) => e.dataset.value === 'TVR-100').click();");
    if (!page.wait_for("!$('#startCycleBtn').prop('disabled')", 10s)) return failed("the part did not load");
    cell.force_verdicts({"PASS"});
    page.eval("$('#startCycleBtn').click();");
    if (!page.wait_for("$('#processMessage').text() === ' SCAN THE LABEL '", 10s))
        return failed("the cycle did not pass");
    for (int i = 0; i < 500 && !fs::exists(cell.label_png(1)); ++i) page.pump(10ms);
    if (!fs::exists(cell.label_png(1))) return failed("no label was printed");
    page.pump(300ms);
    page.screenshot((out / "run-page.png").string());
    fs::copy_file(cell.label_png(1), out / "label.png", fs::copy_options::overwrite_existing);

    // The label scanned at the station stores the PASS report; a shift's earlier reports beside it.
    const std::string serial = page.eval("return $('#serialNo').val();");
    page.eval("const field = document.getElementById('scannedSerial'); $(field).val($('#serialNo').val());"
              "field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));");
    for (int i = 0; i < 500 && test_db::rows("SELECT id FROM report_table").empty(); ++i) page.pump(20ms);
    if (test_db::rows("SELECT id FROM report_table").empty()) return failed("the PASS report was not stored");
    test_db::run(
        "INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial) "
        "SELECT IF(seq % 3 = 0, 'TVR-200', 'TVR-100'), DATE_FORMAT(CURDATE(), '%Y-%m-%d'), "
        "SEC_TO_TIME(21600 + seq * 97), 'A', 'operator', 'WO-2291', 'FC-07', IF(seq % 11 = 0, 'FAIL', 'PASS'), "
        "CONCAT('(TEST START\nCONTINUITY OK\nINSULATION ', 480 + seq % 40, ' MOhm\nTestItem:', IF(seq % 11 = 0, '01', '10'), "
        "'\n) ', IF(seq % 11 = 0, 'FAIL', 'PASS')), IF(seq % 11 = 0, 'FAIL', 'PASS'), '' FROM seq_1_to_40");

    // The report page, the quality engineer's: the label scanned there finds its report and opens
    // it in full.
    test_db::run("DELETE FROM user_logged");
    test_db::run("INSERT INTO user_logged (username, role) VALUES ('qc', 'QC')");
    page.open("report.html");
    if (!page.wait_for("$('#reportTableBody tr td').first().text() !== ''", 10s)) return failed("the report page showed no rows");
    page.eval("for (const key of [..." + nlohmann::json(serial).dump() +
              ", 'Enter']) window.dispatchEvent(new KeyboardEvent('keydown', { key }));");
    if (!page.wait_for("$('#reportDetail').is(':visible')", 10s)) return failed("the scanned label found no report");
    page.pump(300ms);
    page.screenshot((out / "report.png").string());

    // The yield view of the day: the rest of the morning shift's reports and the start of the
    // afternoon's, three parts, a fail now and then.
    test_db::run(
        "INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error, serial) "
        "SELECT ELT(1 + seq % 3, 'TVR-100', 'TVR-200', 'TVR-300'), DATE_FORMAT(CURDATE(), '%Y-%m-%d'), "
        "SEC_TO_TIME(25800 + seq * 100), IF(25800 + seq * 100 < 50400, 'A', 'B'), 'operator', 'WO-2291', 'FC-07', "
        "IF(seq % 13 = 0 OR seq % 29 = 0, 'FAIL', 'PASS'), '', IF(seq % 13 = 0 OR seq % 29 = 0, 'FAIL', 'PASS'), '' "
        "FROM seq_1_to_280");
    page.open("report.html");
    if (!page.wait_for("$('#reportTableBody tr td').first().text() !== ''", 10s)) return failed("the report page showed no rows");
    page.eval("$('#yieldButton').click();");
    if (!page.wait_for("!!Chart.getChart('yieldChart') && $('#yieldTotals').text().startsWith('Total')", 10s))
        return failed("the yield view drew no chart");
    page.eval("const chart = Chart.getChart('yieldChart'); const bar = chart.getDatasetMeta(0).data[9];"
              "const box = chart.canvas.getBoundingClientRect(); chart.canvas.dispatchEvent(new MouseEvent('click', "
              "{ clientX: box.left + bar.x, clientY: box.top + bar.y, bubbles: true }));");
    page.pump(300ms);
    page.screenshot((out / "yield.png").string());
    if (::testing::Test::HasFailure()) return failed("a step failed (above)");
    std::cerr << "Saved login.png, run-page.png, label.png, report.png and yield.png in " << out.string() << "\n";
    return 0;
}
