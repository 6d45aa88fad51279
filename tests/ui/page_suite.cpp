/*
 * Implements the shared steps of the page suites: one PageHarness window per suite, backend
 * commands run through a dispatcher built for each call, and operator actions sent to the page as
 * JavaScript. CellPageSuite starts the simulated cell and writes its GPIO folder into the settings
 * before the window opens, and closes the window before the cell stops. Station rows are written
 * straight into the test database. Waits pump the window in 20 ms steps until their condition
 * holds or a deadline passes.
 */
#include "ui/page_suite.hpp"

#include <future>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "common/task_pool.hpp"
#include "support/test_db.hpp"

void PageSuite::SetUpTestSuite() { page = std::make_unique<PageHarness>(); }

void PageSuite::TearDownTestSuite() { page.reset(); }

// Dumping a JSON string gives a double-quoted, escaped literal, which JavaScript reads as the same
// text: a"b becomes "a\"b".
std::string PageSuite::js(const std::string& text) { return nlohmann::json(text).dump(); }

void PageSuite::invoke(const std::string& command, const nlohmann::json& args) {
    TaskPool workers(1);  // a suite may give the program a new station: the dispatcher is made for each call
    const bridge::Dispatcher tools(bridge::command_table(), test_tools_station(), workers);
    std::promise<Result<bridge::Json>> answer;
    // The arguments are serialised and parsed again so the dispatcher gets its own bridge::Json
    // type; the callback may run on the worker and only fills the promise.
    tools.dispatch(command, bridge::Json::parse(args.dump()), [&](Result<bridge::Json> r) { answer.set_value(std::move(r)); });
    // Blocks until the callback has run: the lambda holds `answer` by reference, so the wait has
    // to finish before `answer` leaves scope.
    const Result<bridge::Json> outcome = answer.get_future().get();
    // Inside a void helper the failed ASSERT returns from invoke only; the caller's test goes on,
    // marked failed.
    ASSERT_TRUE(outcome) << command << ": " << outcome.error();
}

void PageSuite::record_user(const std::string& name, const std::string& role) {
    invoke("ensure_single_logged_user", {{"username", name}, {"role", role}});
}

bool PageSuite::arrives_at(const std::string& target, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop asks the shell which page is shown and lets the window run between checks.
    while (page->current_page() != target) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        page->pump(20ms);
    }
    // The load wait uses wait_for's own default timeout, not what remains of `timeout`.
    return page->wait_for("document.readyState === 'complete'");
}

void CellPageSuite::start_cell(const std::vector<std::string>& options, const std::string& settings) {
    cell = std::make_unique<cell_sim::SimulatedCell>(options);
    // The settings are written before the window opens, so the first command already reads the
    // cell's GPIO lines.
    test_settings::use_settings_with("[gpio]\nsimulated=" + cell->gpio().string() + "\n" + settings);
    PageSuite::SetUpTestSuite();
}

// The window closes before the cell it drives stops.
void CellPageSuite::TearDownTestSuite() {
    PageSuite::TearDownTestSuite();
    cell.reset();
}

void CellPageSuite::set_up_station(bool cycle_input, const std::filesystem::path& tester) {
    test_db::reset_database();
    // An empty `tester` path selects the cell's own tester port.
    test_db::run("UPDATE port_setting SET tavrin_port = '" + (tester.empty() ? cell->tester() : tester).string() +
                 "', printer_port = '" + cell->printer().string() + "'");
    test_db::run(std::string("UPDATE cycle_setting SET cycle = '") + (cycle_input ? "true" : "false") +
                 "', cycle_pin = '1', rejection = '2'");
    test_db::run("UPDATE printer_setting SET print_size = 'Size 1', print_type = 'Data Matrix'");
    // Both inputs start low, so a line left high by the last test neither starts a cycle nor
    // rejects one.
    cell->set_input(cell_sim::cycle_start_line, false);
    cell->set_input(cell_sim::rejection_bin_line, false);
}

void CellPageSuite::register_staff() {
    page->open("index.html");
    invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
    invoke("register_user", {{"userName", "quinn"}, {"password", "qcpw"}, {"userType", "QC"}});
    invoke("register_user", {{"userName", "otto"}, {"password", "operatorpw"}, {"userType", "Operator"}});
}

void CellPageSuite::open_run_page(std::size_t parts) {
    page->open("run_page.html");
    ASSERT_TRUE(page->wait_for("$('#partNames li').length === " + std::to_string(parts), 10s))
        << "start-up did not finish";
}

void CellPageSuite::select_part(const std::string& name) {
    page->eval("$('#partName').click(); $('#partNames li').filter((i, e) => e.dataset.value === " + js(name) +
               ").click();");
    ASSERT_TRUE(page->wait_for("!$('#startCycleBtn').prop('disabled')", 10s)) << "part selection did not finish";
}

void CellPageSuite::press_keys(const std::string& selector, const std::vector<std::string>& keys) {
    page->eval("const el = document.querySelector(" + js(selector) + "); for (const key of " +
               nlohmann::json(keys).dump() +
               ") el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));");
}

std::vector<std::string> CellPageSuite::symbols(const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) keys.emplace_back(1, c);
    return keys;
}

void CellPageSuite::scan(const std::string& code) {
    std::vector<std::string> keys = symbols(code);
    keys.push_back("Enter");
    press_keys("#scannedSerial", keys);
}

void CellPageSuite::enter_password(const std::string& password) {
    // Each character clicks the first on-screen key whose data-key is that character; Exit then
    // submits.
    for (char c : password) page->eval("$('#keyboard [data-key=\"" + std::string(1, c) + "\"]').first().click();");
    page->eval("$('#exitButton').click();");
}

bool CellPageSuite::wait_reports(std::size_t count) {
    // COUNT(*) arrives as the text in the first column of the first row and is parsed with stoul.
    const auto stored = [] { return std::stoul(test_db::rows("SELECT COUNT(*) FROM report_table").at(0).at(0)); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stored() < count && std::chrono::steady_clock::now() < deadline) page->pump(20ms);
    // More rows than `count` also gives false.
    return stored() == count;
}
