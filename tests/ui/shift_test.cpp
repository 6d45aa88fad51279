// A short shift on the real window, end to end: logins through the login page, a part picked on
// the run page, cycles started by the Start button and by the cycle-start input, each PASS
// label read back from its printed image and scanned, FAILs and UNKNOWNs rejected by an Admin
// password and by the rejection bin, one label that does not match. Afterwards the report table,
// the counters and the report page hold exactly the shift's cycles, nothing lost or doubled.
#include "../../tools/cell-sim/gpio_folder.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <dmtx.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_db.hpp"
#include "ui/harness.hpp"

#ifndef CELL_SIM
#error "CELL_SIM must name the cell-sim executable"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

constexpr unsigned cycle_start_line = 23;  // read as pin "1"
constexpr unsigned rejection_bin_line = 24;  // read as pin "2"

std::string js(const std::string& text) { return json(text).dump(); }

// The simulated cell, run as its own process for the whole shift.
class Cell {
public:
    Cell() {
        char pattern[] = "/tmp/shift-cell-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::vector<std::string> args = {CELL_SIM, "run", "--dir", dir_.string(), "--programs", "PARTA",
                                         "--test-ms", "150", "--gap-ms", "50"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !ready(); ++i) usleep(10'000);
    }
    ~Cell() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool ready() const { return pid_ > 0 && fs::exists(tester()) && fs::exists(printer()); }
    fs::path tester() const { return dir_ / "tester"; }
    fs::path printer() const { return dir_ / "printer"; }
    fs::path gpio() const { return dir_ / "gpio"; }
    void force_verdict(const std::string& word) const { std::ofstream(dir_ / "tester-verdicts") << word << "\n"; }
    void set_input(unsigned line, bool high) const { ASSERT_TRUE(gpio_folder::write_level(gpio(), line, high)); }
    // The image of label `n` (1-based), once it is complete.
    fs::path label_png(int n) const {
        const std::string number = std::to_string(n);
        return dir_ / "labels" / ("label-" + std::string(4 - number.size(), '0') + number + ".png");
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

// Reads the Data Matrix drawn inside `region` of a label image, as a scanner aimed at it would:
// the dark part of the region with a quiet margin around it. libdmtx is loaded at run time, so
// the page tests need no extra link library.
std::string decode_code(const fs::path& png, int x, int y, int width, int height) {
    void* dmtx = dlopen("libdmtx.so.0", RTLD_NOW);
    if (dmtx == nullptr) return "libdmtx is missing";
    auto image_create = reinterpret_cast<decltype(&dmtxImageCreate)>(dlsym(dmtx, "dmtxImageCreate"));
    auto image_destroy = reinterpret_cast<decltype(&dmtxImageDestroy)>(dlsym(dmtx, "dmtxImageDestroy"));
    auto decode_create = reinterpret_cast<decltype(&dmtxDecodeCreate)>(dlsym(dmtx, "dmtxDecodeCreate"));
    auto decode_destroy = reinterpret_cast<decltype(&dmtxDecodeDestroy)>(dlsym(dmtx, "dmtxDecodeDestroy"));
    auto find_region = reinterpret_cast<decltype(&dmtxRegionFindNext)>(dlsym(dmtx, "dmtxRegionFindNext"));
    auto region_destroy = reinterpret_cast<decltype(&dmtxRegionDestroy)>(dlsym(dmtx, "dmtxRegionDestroy"));
    auto decode_region = reinterpret_cast<decltype(&dmtxDecodeMatrixRegion)>(dlsym(dmtx, "dmtxDecodeMatrixRegion"));
    auto message_destroy = reinterpret_cast<decltype(&dmtxMessageDestroy)>(dlsym(dmtx, "dmtxMessageDestroy"));

    std::string content;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        int left = w, top = h, right = 0, bottom = 0;
        for (int row = std::max(0, y); row < std::min(h, y + height); ++row)
            for (int column = std::max(0, x); column < std::min(w, x + width); ++column)
                if (pixels[row * stride + column * 4] < 128) {
                    left = std::min(left, column), top = std::min(top, row);
                    right = std::max(right, column + 1), bottom = std::max(bottom, row + 1);
                }
        constexpr int margin = 8;
        left = std::max(0, left - margin), top = std::max(0, top - margin);
        right = std::min(w, right + margin), bottom = std::min(h, bottom + margin);
        if (right > left && bottom > top) {
            // The crop, as 24-bit RGB grey levels, enlarged four times for the finder.
            constexpr int scale = 4;
            const int cw = (right - left) * scale, ch = (bottom - top) * scale;
            std::vector<unsigned char> crop(static_cast<std::size_t>(cw * ch * 3));
            for (int row = 0; row < ch; ++row)
                for (int column = 0; column < cw; ++column) {
                    const unsigned char grey = pixels[(top + row / scale) * stride + (left + column / scale) * 4];
                    std::fill_n(crop.begin() + (row * cw + column) * 3, 3, grey);
                }
            DmtxImage* image = image_create(crop.data(), cw, ch, DmtxPack24bppRGB);
            DmtxDecode* decoder = decode_create(image, 1);
            if (DmtxRegion* region = find_region(decoder, nullptr)) {
                if (DmtxMessage* message = decode_region(decoder, region, DmtxUndefined)) {
                    content.assign(reinterpret_cast<const char*>(message->output), message->outputIdx);
                    message_destroy(&message);
                }
                region_destroy(&region);
            }
            decode_destroy(&decoder);
            image_destroy(&image);
        }
    }
    cairo_surface_destroy(surface);
    dlclose(dmtx);
    return content;
}

}  // namespace

class Shift : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cell = new Cell();
        test_settings::use_settings_with("[gpio]\nsimulated=" + cell->gpio().string() + "\n");
        page = new PageHarness();
    }
    static void TearDownTestSuite() {
        delete page;
        delete cell;
    }
    static PageHarness* page;
    static Cell* cell;

    static void invoke(const std::string& command, const json& args) {
        json outcome = page->eval("try { await stationBridge.invoke(" + js(command) + ", " + args.dump() +
                                  "); return 'ok'; } catch (e) { return e; }");
        ASSERT_EQ(outcome, "ok") << command;
    }

    // Waits until the window shows `target` (asking the shell: a script run while the page is
    // being replaced would be lost), then until it has loaded.
    static bool arrives_at(const std::string& target) {
        for (int i = 0; i < 500 && page->current_page() != target; ++i) page->pump(20ms);
        return page->current_page() == target && page->wait_for("document.readyState === 'complete'");
    }

    static void log_in(const std::string& name, const std::string& password) {
        page->open("index.html");
        page->eval("$('#username').val(" + js(name) + "); $('#password').val(" + js(password) +
                   "); $('button:contains(Login)').click();");
        ASSERT_TRUE(arrives_at("dashboard.html")) << name << " was not let in";
    }

    static void log_out() {
        page->answer_confirms(true);
        ASSERT_TRUE(page->wait_for("!$('#logoutBtn').prop('disabled')", 10s));
        page->eval("$('#logoutBtn').click();");
        ASSERT_TRUE(arrives_at("index.html"));
    }

    static void open_run_page() {
        page->open("run_page.html");
        ASSERT_TRUE(page->wait_for("$('#partNames li').length === 1", 10s)) << "start-up did not finish";
    }

    static void select_part() {
        page->eval("$('#partName').click(); $('#partNames li').filter((i, e) => e.dataset.value === 'PARTA').click();");
        ASSERT_TRUE(page->wait_for("!$('#startCycleBtn').prop('disabled')", 10s)) << "part selection did not finish";
    }

    static void press_keys(const std::vector<std::string>& keys) {
        page->eval("const el = document.querySelector('#scannedSerial'); for (const key of " + json(keys).dump() +
                   ") el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));");
    }

    static void enter_password(const std::string& password) {
        for (char c : password)
            page->eval("$('#keyboard [data-key=\"" + std::string(1, c) + "\"]').first().click();");
        page->eval("$('#exitButton').click();");
    }

    static std::size_t report_count() { return test_db::rows("SELECT id FROM report_table").size(); }
    static bool wait_reports(std::size_t count) {
        for (int i = 0; i < 500 && report_count() < count; ++i) page->pump(20ms);
        return report_count() == count;
    }

    enum class Start { button, input };
    enum class End { scan, mismatch, password, bin };

    // One cycle with the part selected: starts it, waits for the verdict, ends it as `end` says
    // and waits until its report is stored and the page is ready for the next one.
    void cycle(const std::string& verdict, Start start, End end) {
        SCOPED_TRACE("cycle " + std::to_string(stored + 1) + ": " + verdict);
        cell->force_verdict(verdict);
        if (start == Start::button)
            page->eval("$('#startCycleBtn').click();");
        else
            cell->set_input(cycle_start_line, true);
        ASSERT_TRUE(page->wait_for("$('#testLog .log-line').length === 1", 10s)) << "no verdict was logged";
        cell->set_input(cycle_start_line, false);

        if (end == End::scan || end == End::mismatch) {
            ++labels;
            for (int i = 0; i < 250 && !fs::exists(cell->label_png(labels)); ++i) page->pump(20ms);
            const std::string code = decode_code(cell->label_png(labels), 560, 8, 64, 64);
            ASSERT_FALSE(code.empty()) << "label " << labels << " did not read";
            ASSERT_EQ(code, page->eval("return $('#serialNo').val();")) << "label " << labels;
            ASSERT_TRUE(page->wait_for("document.activeElement.id === 'scannedSerial'", 10s));
            std::vector<std::string> keys;
            for (char c : end == End::scan ? code : code.substr(1)) keys.emplace_back(1, c);
            keys.push_back("Enter");
            press_keys(keys);
        }
        if (end == End::mismatch) {
            ASSERT_TRUE(page->wait_for("$('#processMessage').text() === 'WAITING FOR REJECTION'", 4s));
        }
        if (end == End::password || end == End::mismatch) {
            page->eval("$('#rejectBtn').click();");
            enter_password("adminpw");
        }
        if (end == End::bin) {
            page->eval("$('#rejectBtn').click();");
            cell->set_input(rejection_bin_line, true);
        }
        ++stored;
        ASSERT_TRUE(wait_reports(stored));
        cell->set_input(rejection_bin_line, false);
        const bool pass = end == End::scan;
        expected.push_back({pass ? "PASS" : "FAIL", "PARTA", operator_name});
        (pass ? passes : fails) += 1;
        if (pass) {
            ASSERT_TRUE(page->wait_for("$('#passCount').text() === '" + std::to_string(passes) +
                                       "' && !$('#startCycleBtn').prop('disabled')", 10s));
        } else {
            ASSERT_TRUE(page->wait_for("$('#failCount').text() === '" + std::to_string(fails) +
                                       "' && $('#startCycleBtn').prop('disabled') && !$('#partName').prop('disabled')", 10s));
            page->pump(200ms);
            select_part();
        }
    }

    std::size_t stored = 0;
    int labels = 0, passes = 0, fails = 0;
    std::string operator_name;
    Rows expected;
};
PageHarness* Shift::page = nullptr;
Cell* Shift::cell = nullptr;

TEST_F(Shift, EveryCycleIsStoredOnceInOrderAndCounted) {
    ASSERT_TRUE(cell->ready()) << "cell-sim did not start";
    test_db::reset_database();
    test_db::run("UPDATE port_setting SET tavrin_port = '" + cell->tester().string() + "', printer_port = '" +
                 cell->printer().string() + "'");
    test_db::run("UPDATE cycle_setting SET cycle = 'true', cycle_pin = '1', rejection = '2'");
    test_db::run("UPDATE printer_setting SET print_size = 'Size 1', print_type = 'Data Matrix'");
    test_db::run("UPDATE rejection_setting SET password = 'true', rejection_bin = 'false'");
    cell->set_input(cycle_start_line, false);
    cell->set_input(rejection_bin_line, false);
    page->open("index.html");
    invoke("register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}});
    invoke("register_user", {{"userName", "otto"}, {"password", "operatorpw"}, {"userType", "Operator"}});
    invoke("add_part", {{"tavrinPartName", "PARTA"}, {"partNo", "P1"}, {"wo", "W3"}, {"fc", "F2"}, {"cableId", "C9"},
                        {"dayTarget", 100}, {"printType", "Data Matrix"}});

    // The first half of the shift: Ada, rejecting by her password.
    log_in("ada", "adminpw");
    operator_name = "ada";
    open_run_page();
    select_part();
    cycle("PASS", Start::button, End::scan);
    cycle("FAIL", Start::input, End::password);
    cycle("PASS", Start::input, End::mismatch);
    cycle("UNKNOWN", Start::button, End::password);
    cycle("PASS", Start::input, End::scan);
    log_out();

    // The second half: Otto, with the rejection bin (a setting the run page reads as it opens).
    test_db::run("UPDATE rejection_setting SET password = 'false', rejection_bin = 'true'");
    log_in("otto", "operatorpw");
    operator_name = "otto";
    open_run_page();
    select_part();
    cycle("FAIL", Start::button, End::bin);
    cycle("PASS", Start::button, End::scan);
    cycle("UNKNOWN", Start::input, End::bin);
    cycle("PASS", Start::input, End::scan);
    cycle("FAIL", Start::input, End::bin);
    cycle("PASS", Start::button, End::scan);
    cycle("PASS", Start::input, End::scan);
    log_out();

    ASSERT_EQ(passes, 6);
    ASSERT_EQ(fails, 6);
    page->pump(300ms);  // anything stored twice would have arrived by now
    EXPECT_EQ(test_db::rows("SELECT result, part_no, op_name FROM report_table ORDER BY id"), expected);
    EXPECT_EQ(test_db::rows("SELECT pass_, fail_ FROM part_add WHERE part_name = 'PARTA'"), (Rows{{"6", "6"}}));

    page->open("report.html");
    ASSERT_TRUE(page->wait_for("$('#reportTableBody tr').length === " + std::to_string(expected.size())));
    json shown = page->eval("return $('#reportTableBody tr').map((i, r) => [[7, 0, 4].map("
                            "(j) => $(r).children('td').eq(j).text())]).get();");
    EXPECT_EQ(shown, json(expected));
}
