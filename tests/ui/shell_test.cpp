// The window shell itself: the window, the carried pages, the bridge object and its answers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "bridge/window_shell.hpp"
#include "ui/page_suite.hpp"

class Shell : public PageSuite {};

TEST_F(Shell, ServesTheLoginPageAtTheOriginAndCarriedFilesWithTheirTypes) {
    page->open("");
    EXPECT_TRUE(page->wait_for("document.getElementById('login-form') !== null"));
    auto types = page->eval(R"JS(
        const kinds = {};
        for (const f of ['index.html', 'main.js', 'styles.css', 'jquerylib.js']) {
            const r = await fetch(f);
            kinds[f] = r.status + ' ' + r.headers.get('Content-Type');
        }
        const missing = await fetch('no_such_page.html');
        kinds.missing = missing.status;
        return kinds;)JS");
    EXPECT_EQ(types["index.html"], "200 text/html");
    EXPECT_EQ(types["main.js"], "200 text/javascript");
    EXPECT_EQ(types["styles.css"], "200 text/css");
    EXPECT_EQ(types["jquerylib.js"], "200 text/javascript");
    EXPECT_EQ(types["missing"], 404);
    EXPECT_EQ(page->eval("return jQuery.fn.jquery;"), "3.7.1");
}

TEST_F(Shell, InvokeResolvesWithJsonAndRejectsWithThePlainErrorText) {
    page->open("index.html");
    auto outcome = page->eval(R"JS(
        const out = {};
        try { await stationBridge.invoke('Login', { pwd: 'x' }); } catch (e) { out.notFound = e; }
        try { await stationBridge.invoke('delete_part_entry', {}); } catch (e) { out.missing = e; }
        try { await stationBridge.invoke('add_part', { tavrinPartName: 'a', partNo: 'b', wo: 'c', fc: 'd',
                                                        cableId: 'e', dayTarget: '5', printType: 'f' }); }
        catch (e) { out.wrongType = e; }
        try { await stationBridge.invoke('gpio', { cd: 'G12R', ip: '127.0.0.1' }); } catch (e) { out.asyncMissing = e; }
        out.type = typeof out.notFound;
        return out;)JS");
    EXPECT_EQ(outcome["notFound"], "command Login not found");
    EXPECT_EQ(outcome["type"], "string");
    EXPECT_EQ(outcome["missing"],
              "invalid args `partNo` for command `delete_part_entry`: command delete_part_entry missing required key partNo");
    EXPECT_NE(outcome["wrongType"].get<std::string>().find("invalid args `dayTarget` for command `add_part`: "),
              std::string::npos);
    EXPECT_EQ(outcome["asyncMissing"], "invalid args `pin` for command `gpio`: command gpio missing required key pin");
}

TEST_F(Shell, TheBridgeObjectCannotBeReplacedByAPage) {
    page->open("index.html");
    EXPECT_EQ(page->eval("try { window.stationBridge = null; } catch (e) {} return typeof window.stationBridge.invoke;"),
              "function");
}

TEST_F(Shell, NeverNavigatesAwayFromTheStationPages) {
    page->open("index.html");
    page->eval("window.location.href = 'http://127.0.0.1:9/elsewhere.html';");
    page->pump(300ms);
    EXPECT_EQ(page->current_page(), "index.html");
}
