/*
 * Supplies the steps that the run-page benchmarks share. The benchmark gets its cycle count from
 * the arguments, sets up a freshly reset station database, opens the page and selects the part.
 * Each cycle then waits for the PASS verdict and scans the label back. The serial that is scanned
 * back is cut out of the TSPL job the simulated printer received and typed into the page key by
 * key, and the page counting that cycle is what readies the next one.
 */
#include "cycle_driver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/test_db.hpp"

namespace cycle_driver {

namespace {

// The Data Matrix content of a TSPL job: DMATRIX x,y,w,h,...,"content".
std::string dmatrix_content(const std::string& job) {
    // For the job `DMATRIX 10,10,80,80,"A1"\nPRINT 1\n` the first quote after the command and the
    // last quote before the newline enclose A1; with no command, or fewer than two quotes, the
    // answer is empty.
    const auto command = job.find("DMATRIX ");
    if (command == std::string::npos) return "";
    const auto line_end = job.find('\n', command);
    const auto open = job.find('"', command), close = job.rfind('"', line_end);
    if (open == std::string::npos || close == std::string::npos || close <= open) return "";
    return job.substr(open + 1, close - open - 1);
}

}  // namespace

int cycles_from_arguments(int argc, char** argv, int default_cycles) {
    ::testing::InitGoogleTest(&argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : default_cycles;
    // A non-numeric count reads as 0 through atoi and is refused along with negative counts and
    // extra arguments.
    if (argc > 2 || cycles < 1) {
        std::fprintf(stderr, "usage: %s [CYCLES]\n", std::filesystem::path(argv[0]).filename().c_str());
        // 0 is the caller's signal to stop after the usage line.
        return 0;
    }
    return cycles;
}

void set_up_station(const std::string& part, const std::string& tester_port, const std::string& printer_port,
                    bool by_input) {
    // The reset comes first so the updates below act on fresh rows.
    test_db::reset_database();
    test_db::run("UPDATE port_setting SET tavrin_port = '" + tester_port + "', printer_port = '" + printer_port + "'");
    // The cycle flag is stored as the text 'true' or 'false'.
    test_db::run(std::string("UPDATE cycle_setting SET cycle = '") + (by_input ? "true" : "false") +
                 "', cycle_pin = '1', rejection = '2'");
    test_db::run("UPDATE printer_setting SET print_size = 'Size 1', print_type = 'Data Matrix'");
    test_db::run("INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
                 "VALUES ('" + part + "', 'P1', 'W3', 'F2', 'C9', 100, 'Data Matrix')");
    test_db::run("INSERT INTO user_logged (username, role) VALUES ('ada', 'Admin')");
}

Result<void> open_with_part(PageHarness& page) {
    page.open("run_page.html");
    // The part list must hold its one entry before the click, or there would be nothing to select.
    if (!page.wait_for("$('#partNames li').length === 1", 10s)) return fail("start-up did not finish");
    page.eval("$('#partName').click(); $('#partNames li').first().click();");
    if (!page.wait_for("!$('#startCycleBtn').prop('disabled')", 10s)) return fail("part selection did not finish");
    return {};
}

Result<void> wait_for_pass(PageHarness& page) {
    if (!page.wait_for("$('#testLog .log-pass').length === 1 && document.activeElement.id === 'scannedSerial'", 10s))
        return fail("no PASS verdict");
    return {};
}

Result<void> scan_label_back(PageHarness& page, const cell_sim::SimulatedCell& cell, int cycle) {
    // Polls at most 500 times for 10 ms each, about 5 s, for the label image, and goes on either
    // way.
    for (int i = 0; i < 500 && !std::filesystem::exists(cell.label_png(cycle)); ++i) page.pump(10ms);
    const std::string serial = dmatrix_content(cell_sim::read_file(cell.label_tspl(cycle)));
    if (serial.empty()) return fail("label " + std::to_string(cycle) + " was not printed");

    std::vector<std::string> keys;
    // One keydown per character, then Enter, the way a scanner types.
    for (char c : serial) keys.emplace_back(1, c);
    keys.push_back("Enter");
    page.eval("const el = document.querySelector('#scannedSerial'); for (const key of " + nlohmann::json(keys).dump() +
              ") el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));");
    // The pass count must equal `cycle`, so callers number their cycles from 1, one higher each
    // time.
    if (!page.wait_for("$('#passCount').text() === '" + std::to_string(cycle) +
                       "' && !$('#startCycleBtn').prop('disabled') && $('#testLog').children().length === 0", 10s))
        return fail("the cycle did not complete (pass count " + page.eval("return $('#passCount').text();").dump() + ")");
    return {};
}

}  // namespace cycle_driver
