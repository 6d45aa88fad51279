// Takes the README's pictures from the real window (the page test harness: the product's window
// shell, pages and commands) on the demo data and the simulated cell: the login page, the run page
// in the middle of a cycle, and the label that cycle printed. tools/readme-screenshots runs it
// with a private database and a virtual screen, and shrinks the pictures.
//
//   readme_shots OUT_DIR [WIDTH HEIGHT]       (default 1024 x 600, a common 7-inch station panel)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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
    page.eval("setupLogin();");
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
    if (::testing::Test::HasFailure()) return failed("a step failed (above)");
    std::cerr << "Saved login.png, run-page.png and label.png in " << out.string() << "\n";
    return 0;
}
