#pragma once
// The base of a page test suite: one window for the whole suite, shared by its tests, and the
// steps the suites take through it.
//
//   class PartPages : public PageSuite { ... };   // `page` is open while the suite runs
//
//   class RunPage : public CellPageSuite {         // the simulated cell runs with it
//       static void SetUpTestSuite() { start_cell({"--programs", "PARTA", "--test-ms", "150"}); }
//   };
//
// A test sets up its own rows (test_db::reset_database()) and page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cell_sim.hpp"
#include "ui/harness.hpp"

class PageSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Rows as test_db::rows returns them.
    using Rows = std::vector<std::vector<std::string>>;

    // `text` as a JavaScript string literal.
    static std::string js(const std::string& text);
    // Runs a backend command as the station's tools do (no login session binds them); a refusal
    // fails the test. The tests set up their rows with it.
    static void invoke(const std::string& command, const nlohmann::json& args);
    // Records `name` with `role` as the station's logged-in user: the page opened next runs for
    // that role (PageHarness::open).
    static void record_user(const std::string& name, const std::string& role);
    // Waits until the window shows `target`, asking the shell rather than the page (a script
    // run while the page is being replaced would be lost), then until it has loaded.
    static bool arrives_at(const std::string& target, std::chrono::milliseconds timeout = 10s);

    inline static std::unique_ptr<PageHarness> page;
};

// A page suite on the run page's hardware: the simulated cell runs for the whole suite, and the
// station's GPIO controller reads its lines. It also holds the operator's steps on the run page.
class CellPageSuite : public PageSuite {
protected:
    // Starts the cell with `options` (those of `cell-sim run`), points the station's settings at
    // its GPIO lines (before the first command reads them) and opens the window. A suite calls it
    // from its SetUpTestSuite.
    // `settings`: more of the settings file, beside the cell's GPIO folder.
    static void start_cell(const std::vector<std::string>& options, const std::string& settings = "");
    static void TearDownTestSuite();

    // The station on the cell, from emptied tables: the tester port (the cell's tester unless
    // `tester` names another path) and the printer port, the cycle setting with `cycle_input` on or
    // off and the input pins 1 and 2, labels of Size 1 in Data Matrix, and both inputs low.
    static void set_up_station(bool cycle_input, const std::filesystem::path& tester = {});
    // Opens the login page and registers Ada (Admin, "adminpw"), Quinn (QC, "qcpw") and Otto
    // (Operator, "operatorpw").
    static void register_staff();
    // Opens the run page and waits until its start-up has filled the part list with `parts` names.
    static void open_run_page(std::size_t parts);
    // Picks `name` from the part list and waits until the part is loaded (Start enabled).
    static void select_part(const std::string& name);
    // Sends `keys` (KeyboardEvent key values: "A", "Enter") as keydown events to the element at
    // `selector`.
    static void press_keys(const std::string& selector, const std::vector<std::string>& keys);
    // One key per character of `text`.
    static std::vector<std::string> symbols(const std::string& text);
    // Types `code` and Enter into the scan field, as the scanner does.
    static void scan(const std::string& code);
    // Types `password` on the on-screen keyboard's keys and taps OK.
    static void enter_password(const std::string& password);
    // Keeps the window running until the report table holds `count` rows or 10 s have passed;
    // true if it then holds exactly `count`.
    static bool wait_reports(std::size_t count);

    inline static std::unique_ptr<cell_sim::SimulatedCell> cell;
};
