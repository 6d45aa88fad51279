#include "ui/page_suite.hpp"

#include "support/test_db.hpp"

void PageSuite::SetUpTestSuite() { page = std::make_unique<PageHarness>(); }

void PageSuite::TearDownTestSuite() { page.reset(); }

std::string PageSuite::js(const std::string& text) { return nlohmann::json(text).dump(); }

void PageSuite::invoke(const std::string& command, const nlohmann::json& args) {
    nlohmann::json outcome = page->eval("try { await stationBridge.invoke(" + js(command) + ", " + args.dump() +
                                        "); return 'ok'; } catch (e) { return e; }");
    ASSERT_EQ(outcome, "ok") << command;
}

bool PageSuite::arrives_at(const std::string& target, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (page->current_page() != target) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        page->pump(20ms);
    }
    return page->wait_for("document.readyState === 'complete'");
}

void CellPageSuite::start_cell(const std::vector<std::string>& options) {
    cell = std::make_unique<cell_sim::SimulatedCell>(options);
    test_settings::use_settings_with("[gpio]\nsimulated=" + cell->gpio().string() + "\n");
    PageSuite::SetUpTestSuite();
}

// The window closes before the cell it drives stops.
void CellPageSuite::TearDownTestSuite() {
    PageSuite::TearDownTestSuite();
    cell.reset();
}
