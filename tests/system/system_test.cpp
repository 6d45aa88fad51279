// The station in a box: the station's package installed on a booted Debian guest (box.hpp) with
// real kernel drivers: its tester and printer on USB serial adapters (QEMU's usb-serial, the
// guest kernel's ftdi_sio) that lead to the simulated cell on this machine, its GPIO lines on a
// gpio-sim chip. One table of scenarios (kScenarios), run in order on one guest; each prints what
// it checked.
//
//   station-system-test BUILD IMAGE RUN [--cuts N] [SCENARIO...]
//
// BUILD: the plain build folder (the package in BUILD/deb); IMAGE: the folder of
// tests/system/guest-image; RUN: a new folder for this run (guest disk layer, logs). --cuts: how
// many power cuts (default 3). SCENARIO: only those, after the install. Run as root.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "box.hpp"
#include "support/cell_sim.hpp"

namespace {

using bridge::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kPart = "BOX-1";
// The station's world in the guest: its settings file (/etc/tavriner_vurovi/station.conf) and the
// kiosk account's state folder, where reports that could not be stored are kept.
constexpr std::string_view kGuestEnv = "XDG_STATE_HOME=/var/lib/tavriner-vurovi/state";
constexpr std::string_view kGpioSysfs = "/sys/devices/platform/gpio-sim.0/gpiochip0";
constexpr int kCycleStartLine = 23, kRejectionBinLine = 24;

// What a scenario found wrong: it ends the scenario, as a failed check ends it.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(bool holds, const std::string& what) {
    if (!holds) throw Failed(what);
}

template <class T>
T value_of(Result<T> result) {
    if (!result) throw Failed(result.error());
    return std::move(*result);
}
inline void value_of(Result<void> result) {
    if (!result) throw Failed(result.error());
}

// Told in order with GoogleTest's own lines.
void say(const std::string& line) { std::cout << line << std::endl; }

long seconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}
long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string text(const Json& value) { return bridge::json_text(value); }

// The run: its folders, the simulated cell, the guest.
struct World {
    fs::path build, image, run, deb;
    int cuts = 3;
    std::unique_ptr<cell_sim::SimulatedCell> cell;
    std::unique_ptr<box::Box> box;
    bool installed = false;

    std::string guest(const std::string& command, const box::Streams& streams = {}) const {
        return value_of(box->ssh(command, streams));
    }
    // Whether COMMAND succeeds in the guest (its output and error lines dropped).
    bool guest_ok(const std::string& command) const {
        return box->ssh(command, {.quiet = true}).has_value();
    }
    std::unique_ptr<box::Driver> driver() const { return std::make_unique<box::Driver>(*box, std::string(kGuestEnv)); }

    // The wire on a GPIO input pulled high or low.
    void set_input(int line, bool high) const {
        // The station asks for its inputs' pull-down when it claims them, and on the simulated
        // chip that request sets the line's pull: a wire raised before the claim would fall
        // again. So a line is raised once the station holds it, as a switch on a real line would
        // stay high.
        if (high)
            guest("for i in $(seq 300); do gpioinfo gpiochip0 | grep -q -E 'line +" + std::to_string(line) +
                  ":.*\\[used' && exit 0; sleep 0.2; done; exit 1");
        guest("echo " + std::string(high ? "pull-up" : "pull-down") + " >" + std::string(kGpioSysfs) + "/sim_gpio" +
              std::to_string(line) + "/pull");
    }
    std::string output_level(int line) const {
        return guest("cat " + std::string(kGpioSysfs) + "/sim_gpio" + std::to_string(line) + "/value");
    }
    // SQL as root on the guest: its rows.
    std::string db(const std::string& sql) const { return guest("mariadb -N -B tavrin_project -e \"" + sql + "\""); }
    // "tester" or "printer": the adapter's /dev/serial/by-id name, waiting up to 20 s for it.
    std::string by_id(const std::string& adapter) const { return guest(by_id_command(adapter)); }
    static std::string by_id_command(std::string adapter) {
        std::transform(adapter.begin(), adapter.end(), adapter.begin(), [](unsigned char c) { return std::toupper(c); });
        return "for i in $(seq 100); do l=$(ls /dev/serial/by-id/*" + adapter +
               "-CABLE* 2>/dev/null) && { echo $l; exit 0; }; sleep 0.2; done; exit 1";
    }
};

Json parse(const std::string& line) {
    auto parsed = Json::parse(line, nullptr, false);
    check(!parsed.is_discarded(), "not JSON: " + line);
    return parsed;
}

bool stored_cycle(const Json& cycle, const std::string& verdict) {
    return cycle.value("verdict", Json()) == verdict && cycle.value("save", Json()) == "stored";
}

// ---- Scenarios ---------------------------------------------------------------------------------

void install(World& w) {
    value_of(w.box->copy({w.deb, BOX_DRIVER}, "/root/"));
    const std::string deb = w.deb.filename().string();
    w.guest("dpkg -i /root/" + deb + " >/root/install.log 2>&1 || { tail -20 /root/install.log; exit 1; }");
    w.guest("station-db init --socket /run/mysqld/mysqld.sock --group tavriner-vurovi", {.capture = false});
    w.guest("STATION_DB_USER_PASSWORD=box-admin-1 station-db add-user --name admin --role Admin", {.capture = false});
    auto driver = w.driver();
    const std::string tester = w.by_id("tester"), printer = w.by_id("printer");
    value_of(driver->invoke("store_port_setting", {{"tavrinPort", tester}, {"printerPort", printer}}));
    value_of(driver->invoke("store_cycle_setting", {{"cycle", "true"}, {"cyclePn", "1"}, {"rejection", "2"}}));
    value_of(driver->invoke("store_printer_setting", {{"printSize", "Size 1"}, {"printType", "Data Matrix"}}));
    value_of(driver->invoke("add_part", {{"tavrinPartName", kPart},
                                         {"partNo", "P-1"},
                                         {"wo", "WO-1"},
                                         {"fc", "FC-1"},
                                         {"cableId", "C-1"},
                                         {"dayTarget", 100},
                                         {"printType", "Data Matrix"}}));
    say("installed " + deb + "; tester on " + tester + ", printer on " + printer);
    w.installed = true;
}

void enumeration(World& w) {
    const Json ports = value_of(w.driver()->invoke("list_serial_ports"));
    say("list_serial_ports: " + text(ports));
    const auto listed = [&](const char* port) {
        return ports.is_array() && std::find(ports.begin(), ports.end(), Json(port)) != ports.end();
    };
    check(listed("/dev/ttyUSB0") && listed("/dev/ttyUSB1"), "both USB adapters are not listed");
}

// One cycle of the part started by the cycle-start input (and, with `to_bin`, its part put into
// the rejection bin), as the run page runs it: the driver's answer.
Json input_cycle(World& w, box::Driver& driver, bool to_bin = false) {
    driver.send("cycle " + std::string(kPart));
    std::this_thread::sleep_for(1s);
    w.set_input(kCycleStartLine, true);
    if (to_bin) {
        std::this_thread::sleep_for(2s);
        w.set_input(kRejectionBinLine, true);
    }
    const std::string answer = value_of(driver.answer(120s));
    w.set_input(kCycleStartLine, false);
    if (to_bin) w.set_input(kRejectionBinLine, false);
    return parse(answer);
}

// A PASS cycle and a FAIL cycle whose part goes into the rejection bin, each started by the
// cycle-start input, as the run page runs them: the reports, the counters, the label's TSPL
// program, and an output driven by the station read back from the chip.
void cycle(World& w) {
    auto driver = w.driver();
    w.cell->force_verdicts({"PASS", "FAIL"});
    const Json pass = input_cycle(w, *driver);
    say("PASS cycle: " + text(pass));
    const Json failed = input_cycle(w, *driver, true);
    say("FAIL cycle: " + text(failed));
    check(stored_cycle(pass, "PASS"), "the PASS cycle");
    check(stored_cycle(failed, "FAIL"), "the FAIL cycle");
    const std::string serial = pass.value("serial", "");
    check(w.db("SELECT GROUP_CONCAT(result ORDER BY id) FROM report_table") == "PASS,FAIL",
          "the stored reports are not the two cycles' (" + w.db("SELECT result, serial FROM report_table") + ")");
    check(w.db("SELECT serial FROM report_table WHERE result = 'PASS'") == serial, "the PASS report's serial");
    say("counts: " + text(value_of(driver->invoke("get_or_insert_test_result_count", {{"partName", kPart}}))));
    check(cell_sim::read_file(w.cell->label_tspl(1)).find(serial) != std::string::npos,
          "the label does not carry the serial " + serial);
    check(!fs::exists(w.cell->label_tspl(2)), "the FAIL cycle printed a label");
    value_of(driver->invoke("gpio", {{"cd", "G12ON"}, {"ip", "127.0.0.1"}, {"pin", "1"}}));
    check(w.output_level(10) == "1", "output 1 (line 10) is not high after G12ON");
    value_of(driver->invoke("gpio", {{"cd", "G12OFF"}, {"ip", "127.0.0.1"}, {"pin", "1"}}));
    check(w.output_level(10) == "0", "output 1 (line 10) is not low after G12OFF");
}

// One PASS cycle started by the cycle-start input; its answer.
Json pass_cycle(World& w, box::Driver& driver) {
    w.cell->force_verdicts({"PASS"});
    const Json result = input_cycle(w, driver);
    check(stored_cycle(result, "PASS"), "PASS cycle: " + text(result));
    return result;
}

// The driver's next answer and how long it took to come.
std::pair<long, Json> timed_answer(box::Driver& driver) {
    const auto start = Clock::now();
    const std::string answer = value_of(driver.answer(60s));
    return {ms_since(start), parse(answer)};
}

// A USB adapter pulled out while the station talks through it: the command answers within its
// time limit (plus the guest's slowness), nothing hangs, and once the adapter is back the next
// cycle works.
void unplug(World& w) {
    constexpr long kLimitMs = 2000 + 8000;
    auto driver = w.driver();
    const std::string tester = w.by_id("tester");
    // The tester streams its reply in pieces 200 ms apart: the station is reading when the cable goes.
    w.cell->script_replies(
        {R"("TEST START" 200ms "x" 200ms "x" 200ms "x" 200ms "x" 200ms "x" 200ms "x" 200ms "x" 200ms reply)"});
    driver->send("invoke write_and_read " + text({{"portName", tester}, {"messageContent", ":KEY TEST\r\n"}}));
    std::this_thread::sleep_for(600ms);
    value_of(w.box->unplug("tester"));
    auto [took, answer] = timed_answer(*driver);
    say("tester pulled out mid-exchange: " + text(answer) + ", " + std::to_string(took) + " ms after");
    check(answer.contains("error"), "write_and_read did not fail with the tester gone");
    check(took < kLimitMs, "write_and_read answered " + std::to_string(took) + " ms after the tester was pulled out");
    value_of(w.box->plug("tester"));
    check(w.by_id("tester") == tester, "the tester's adapter did not come back as " + tester);
    w.cell->script_replies({});
    say("after the tester is back: " + text(pass_cycle(w, *driver)));

    // The printer pulled out while a label goes to it.
    const std::string label = "invoke printcode " + text({{"size", "Size 1"},
                                                          {"des", "BOX"},
                                                          {"qrdata", "UNPLUG-1"},
                                                          {"datee", "17-12-2026"},
                                                          {"fc", "FC-1"},
                                                          {"wo", "WO-1"},
                                                          {"sno", "000001"}});
    driver->send(label);
    std::this_thread::sleep_for(300ms);
    value_of(w.box->unplug("printer"));
    std::tie(took, answer) = timed_answer(*driver);
    say("printer pulled out during a label: " + text(answer) + ", " + std::to_string(took) + " ms after");
    check(took < kLimitMs, "printcode answered " + std::to_string(took) + " ms after the printer was pulled out");
    // A label while the printer's adapter is out: a failure text, at once.
    driver->send(label);
    std::tie(took, answer) = timed_answer(*driver);
    say("a label with the printer's adapter out: " + text(answer) + ", in " + std::to_string(took) + " ms");
    check(answer.contains("error"), "printcode did not fail with the printer's adapter out");
    check(took < kLimitMs, "printcode took " + std::to_string(took) + " ms with the printer's adapter out");
    value_of(w.box->plug("printer"));
    check(w.box->ssh(World::by_id_command("printer"), {.quiet = true}).has_value(),
          "the printer's adapter did not come back");
    const Json result = pass_cycle(w, *driver);
    const std::string serial = result.value("serial", "");
    say("after the printer is back: " + text(result));
    const auto labels = w.cell->label_programs();
    check(!labels.empty() && labels.back().find(serial) != std::string::npos,
          "the label after the printer came back does not carry " + serial);
}

// The kiosk service enabled: the boot scenario reboots into it, the kiosk scenario (when run alone)
// starts it. The guest has no GPU, and Mesa's software renderer crashes under the emulator: the
// compositor draws with pixman and the web view without GL compositing, as on the tests' virtual
// screens (workaround: guest-software-rendering, docs/workarounds.md).
void kiosk_on(World& w) {
    w.guest("mkdir -p /etc/systemd/system/tavriner-vurovi-kiosk.service.d && printf '[Service]\\nEnvironment="
            "WLR_RENDERER=pixman WEBKIT_DISABLE_COMPOSITING_MODE=1\\n' "
            ">/etc/systemd/system/tavriner-vurovi-kiosk.service.d/box.conf");
    w.guest("systemctl daemon-reload && systemctl enable tavriner-vurovi-kiosk.service", {.quiet = true});
}

// How much of a screenshot is the login page's blue Login button, in parts of 10000: pixels within
// 12 % (the root mean square of the three channels' differences) of rgb(50,120,240). -1 when the
// file cannot be read.
int blue_share(const fs::path& png) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(image, cairo_surface_destroy);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return -1;
    cairo_surface_flush(image);
    const cairo_format_t format = cairo_image_surface_get_format(image);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return -1;
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    constexpr double kFuzz = 0.12 * 255;
    long near = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
            const double d = (r - 50.0) * (r - 50.0) + (g - 120.0) * (g - 120.0) + (b - 240.0) * (b - 240.0);
            near += d <= 3 * kFuzz * kFuzz;
        }
    }
    const long all = static_cast<long>(width) * height;
    return all == 0 ? 0 : static_cast<int>(near * 10000 / all);
}

// The station's service starts by itself at boot, alone on the screen.
void boot(World& w) {
    kiosk_on(w);
    value_of(w.box->stop());
    value_of(w.box->start());
    const auto started = Clock::now();
    std::string state;
    while (true) {
        auto active = w.box->ssh("systemctl is-active tavriner-vurovi-kiosk.service", {.quiet = true});
        state = active ? *active : "";
        if (state == "active" && w.guest_ok("pgrep -u tavriner-kiosk -x tavriner_vurovi")) break;
        if (seconds_since(started) >= 120) {
            (void)w.box->ssh("systemctl status --no-pager tavriner-vurovi-kiosk.service; journalctl -b -u "
                             "tavriner-vurovi-kiosk.service --no-pager | tail -30",
                             {.capture = false});
            throw Failed("the kiosk service is not running 120 s after boot");
        }
        std::this_thread::sleep_for(2s);
    }
    say("kiosk service " + state + ", the station's process " + w.guest("pgrep -u tavriner-kiosk -x tavriner_vurovi") +
        " under " + w.guest("ps -o comm= -p $(systemctl show -p MainPID --value tavriner-vurovi-kiosk.service)"));
    // The first screen, once the login page is drawn (the guest is slow: a minute or more). The
    // login page's blue Login button covers a few percent of the screen; an empty window none.
    const fs::path shot = w.run / "first-screen.png";
    int blue = 0;
    while (seconds_since(started) < 240) {
        (void)w.box->screendump(shot);
        blue = blue_share(shot);
        if (blue >= 50) break;
        std::this_thread::sleep_for(5s);
    }
    say("the login page on the screen " + std::to_string(seconds_since(started)) +
        " s after the start of the boot: " + shot.string());
    check(blue >= 50, "the login page was not drawn (the Login button's blue covers " + std::to_string(blue) +
                          "/10000 of the screen)");
}

// The kiosk: what the operator's keys and the ends of the program do to the station on tty1. A key
// that would leave it changes nothing (the same boot, the same station, tty1 shown); after any end
// of the program, the kiosk service has the station running again within 3 s (more under
// emulation: back_within_ms). Keys are QMP qcodes: "-" joins the keys of one chord, "," the chords
// pressed one after the other. Alt+SysRq+R would give the keyboard back to the kernel, which then
// switches consoles on Ctrl+Alt+F2 and reboots on Ctrl+Alt+Delete; Alt+SysRq+B resets at once.
struct KioskCase {
    const char* name;
    const char* keys_or_signal;
    const char* process;  // that gets the signal; none for keys
};
constexpr KioskCase kKioskCases[] = {
    {"alt-f4", "alt-f4", nullptr},
    {"ctrl-alt-f2", "ctrl-alt-f2", nullptr},
    {"ctrl-alt-backspace", "ctrl-alt-backspace", nullptr},
    {"sysrq-r-then-ctrl-alt-f2", "alt-sysrq-r,ctrl-alt-f2", nullptr},
    {"sysrq-r-then-ctrl-alt-delete", "alt-sysrq-r,ctrl-alt-delete", nullptr},
    {"sysrq-b", "alt-sysrq-b", nullptr},
    {"sigterm-clean-exit", "TERM", "tavriner_vurovi"},
    {"sigkill", "KILL", "tavriner_vurovi"},
    {"sigsegv-crash", "SEGV", "tavriner_vurovi"},
    {"compositor-killed", "KILL", "cage"},
};

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string station_pid(const World& w) {
    auto pid = w.box->ssh("pgrep -u tavriner-kiosk -x tavriner_vurovi", {.quiet = true});
    return pid ? *pid : "";
}

// Until the kiosk's station runs and has told systemd it is ready, up to `limit`.
bool wait_for_station(const World& w, std::chrono::seconds limit) {
    const auto started = Clock::now();
    while (station_pid(w).empty() || !w.guest_ok("systemctl is-active -q tavriner-vurovi-kiosk.service")) {
        if (Clock::now() - started >= limit) return false;
        std::this_thread::sleep_for(1s);
    }
    return true;
}

// What the kiosk's lockdown sets, as one line: SysRq value, Ctrl+Alt+Delete's unit, console prompts.
std::string lockdown_state(const World& w) {
    return w.guest("echo $(cat /proc/sys/kernel/sysrq) $(systemctl is-enabled ctrl-alt-del.target autovt@.service "
                   "2>/dev/null | tr '\\n' ' ')");
}

void kiosk(World& w) {
    kiosk_on(w);
    std::string unlocked;
    if (!w.guest_ok("systemctl is-active -q tavriner-vurovi-kiosk.service")) unlocked = lockdown_state(w);
    w.guest("systemctl start tavriner-vurovi-kiosk.service");
    check(wait_for_station(w, 180s), "the kiosk's station is not running");
    const std::string locked = lockdown_state(w);
    check(locked == "0 masked-runtime masked-runtime", "the kiosk runs without its lockdown: " + locked);
    // How soon the station must be running again after it ended. On a real station (and under
    // KVM) 3 s; under software emulation, where the compositor alone takes over 2 s to start, what
    // is measured is given and the limit is 10 s (a busy machine made it 7.5 s).
    const long back_within = w.box->accel() == "kvm" ? 3000 : 10000;
    const std::string boot_id = w.guest("cat /proc/sys/kernel/random/boot_id");
    for (const KioskCase& c : kKioskCases) {
        const std::string name = c.name, before = station_pid(w);
        if (c.process == nullptr) {
            for (const std::string& chord : split(c.keys_or_signal, ',')) {
                Json keys = Json::array();
                for (const std::string& key : split(chord, '-')) keys.push_back({{"type", "qcode"}, {"data", key}});
                value_of(w.box->qmp({{"execute", "send-key"}, {"arguments", {{"keys", keys}}}}));
                std::this_thread::sleep_for(1s);
            }
            std::this_thread::sleep_for(3s);
            auto now_boot = w.box->ssh("cat /proc/sys/kernel/random/boot_id", {.quiet = true});
            check(now_boot && *now_boot == boot_id, name + ": the guest was reset or rebooted");
            const std::string after = station_pid(w);
            check(after == before, name + ": the station did not stay (was " + before + ", now " + after + ")");
            check(w.guest("cat /sys/class/tty/tty0/active") == "tty1", name + ": the screen left tty1");
            say(name + ": the station stays (" + before + "), tty1 still shown");
        } else {
            // Measured in the guest: from the signal to the new station process.
            const std::string signal = c.keys_or_signal;
            const std::string took = w.guest(
                "old=$(pgrep -u tavriner-kiosk -x tavriner_vurovi); t0=$(date +%s%N); pkill -" + signal +
                " -u tavriner-kiosk -x " + c.process +
                "\nfor i in $(seq 300); do new=$(pgrep -u tavriner-kiosk -x tavriner_vurovi) && [ \"$new\" != \"$old\" ] "
                "&& break; sleep 0.05; done\necho $(( ($(date +%s%N) - t0) / 1000000 ))");
            say(name + ": the station is back " + took + " ms after SIG" + signal + " to " + c.process);
            // Too slow a return is told, and the other cases still run.
            if (std::stol(took) > back_within)
                ADD_FAILURE() << name << ": the station took " << took << " ms to come back (limit " << back_within
                              << " ms)";
            check(wait_for_station(w, 180s), name + ": the kiosk service is not active again");
        }
    }
    // The kiosk turned off gives all of it back, as it was before the kiosk ran; on again, it locks.
    w.guest("systemctl stop tavriner-vurovi-kiosk.service");
    // The lockdown stops once nothing needs it: a job of its own, after the kiosk's.
    check(w.guest_ok("for i in $(seq 100); do systemctl -q is-active tavriner-vurovi-kiosk-lockdown.service || exit 0; "
                     "sleep 0.1; done; exit 1"),
          "the kiosk is off, its lockdown still runs");
    const std::string after = lockdown_state(w);
    check(!after.starts_with("0 ") && after.find("masked-runtime") == std::string::npos,
          "the kiosk is off, its lockdown stays: " + after);
    check(unlocked.empty() || after == unlocked, "the kiosk is off: " + after + ", before it ran: " + unlocked);
    say("the kiosk off: SysRq, Ctrl+Alt+Delete and console prompts as before (" + after + ")");
    w.guest("systemctl start tavriner-vurovi-kiosk.service");
    check(wait_for_station(w, 180s), "the kiosk's station is not running again");
    check(lockdown_state(w) == locked, "the kiosk on again runs without its lockdown: " + lockdown_state(w));
}

std::size_t count_lines(const std::string& lines, const auto& holds) {
    std::size_t count = 0;
    for (const std::string& line : split(lines, '\n')) count += holds(line);
    return count;
}

// The journal keeps what matters: while the input polls run at the run page's full rate, a line
// about a report kept on disk (the database is stopped) reaches the journal, under the same
// journal settings as the kiosk service's.
void journal(World& w) {
    w.guest("cat >/root/journal-requests", {.input = "polls 3 20\ncycles J 15\n"});
    w.guest("systemd-run --unit=station-journal --quiet -p StandardInput=file:/root/journal-requests "
            "-p StandardOutput=journal -p StandardError=journal --setenv=" +
            std::string(kGuestEnv) + " /root/station-box-driver");
    // The cycles read the tester's port from the database first; then the database goes away.
    if (!w.guest_ok("for i in $(seq 120); do journalctl -u station-journal -o cat | grep -q '^{\"stored\"' && "
                    "exit 0; sleep 0.5; done; exit 1"))
        throw Failed("no cycle was stored: " + w.guest("journalctl -u station-journal -o cat --no-pager | tail -5"));
    w.guest("systemctl stop mariadb");
    w.guest("while systemctl -q is-active station-journal; do sleep 1; done");
    w.guest("systemctl start mariadb");
    const std::string lines = w.guest("journalctl -u station-journal -o cat --no-pager");
    std::ofstream(w.run / "journal.lines") << lines << "\n";
    const std::size_t all = lines.empty() ? 0 : count_lines(lines, [](const std::string&) { return true; });
    const std::size_t kept = count_lines(lines, [](const std::string& l) { return l.starts_with("{\"kept\":"); });
    const std::size_t errors = count_lines(lines, [](const std::string& l) {
        return l.starts_with("A report is kept in ") && l.ends_with(" until the database answers");
    });
    say("journal of 20 s of polls every 3 ms with " + std::to_string(kept) + " reports kept: " + std::to_string(all) +
        " lines (" + std::to_string(all / 20) + " a second), " + std::to_string(errors) + " lines of a kept report");
    check(kept > 0, "no report was kept");
    check(errors >= kept, "only " + std::to_string(errors) + " of " + std::to_string(kept) +
                              " kept reports' lines reached the journal");
    check(!w.guest_ok("journalctl -u systemd-journald -o cat --no-pager | grep -i 'suppressed.*station-journal'"),
          "journald dropped lines");
}

// ---- Health, as the plant's monitoring sees it -------------------------------------------------

// One scrape of the guest's node_exporter, with the guest's clock at the time.
struct Scrape {
    double now = 0;
    std::vector<std::string> lines;

    // The value of the first sample of `name` whose labels hold each of `fragments`.
    std::optional<double> value(const std::string& name, std::initializer_list<std::string_view> fragments = {}) const {
        for (const std::string& line : lines) {
            if (!line.starts_with(name) || line.size() == name.size() || (line[name.size()] != '{' && line[name.size()] != ' '))
                continue;
            const std::size_t space = line.rfind(' ');
            const std::string_view series = std::string_view(line).substr(0, space);
            if (std::all_of(fragments.begin(), fragments.end(), [&](std::string_view f) { return series.find(f) != series.npos; }))
                return std::strtod(line.c_str() + space + 1, nullptr);
        }
        return std::nullopt;
    }
    // The station's own lines and the textfile collector's, for a failure's message.
    std::string station_lines() const {
        std::string out;
        for (const std::string& line : lines)
            if (line.starts_with("station_") || line.starts_with("node_textfile")) out += "\n  " + line;
        return out;
    }
    // Seconds since the station's health file was last written, as node_exporter reads its time.
    double file_age() const {
        auto mtime = value("node_textfile_mtime_seconds", {"tavriner_vurovi.prom"});
        return mtime ? now - *mtime : 1e9;
    }
};

Scrape scrape(const World& w) {
    Scrape result;
    const auto lines = split(w.guest("date +%s.%N; curl -sf http://127.0.0.1:9100/metrics"), '\n');
    check(!lines.empty(), "no scrape");
    result.now = std::strtod(lines.front().c_str(), nullptr);
    result.lines.assign(lines.begin() + 1, lines.end());
    return result;
}

// Scrapes every 2 s until `holds` or 60 s have passed; each scrape's figures go to the run's
// health series (the README's picture is drawn from one).
void seen(World& w, const std::string& what, const std::function<bool(const Scrape&)>& holds) {
    const auto start = Clock::now();
    std::ofstream series(w.run / "health-series.tsv", std::ios::app);
    while (true) {
        const Scrape now = scrape(w);
        const auto figure = [&](const std::string& name, std::initializer_list<std::string_view> f = {}) {
            auto v = now.value(name, f);
            return v ? bridge::json_text(Json(*v)) : std::string("-");
        };
        series << std::fixed << now.now << '\t' << what << '\t' << figure("station_cycles_total", {"\"PASS\""}) << '\t'
               << figure("station_cycles_total", {"\"FAIL\""}) << '\t'
               << figure("station_device_errors_total", {"\"tester\""}) << '\t' << figure("station_reports_kept")
               << '\t' << figure("station_db_up") << '\t'
               << figure("node_textfile_mtime_seconds", {"tavriner_vurovi.prom"}) << '\n';
        if (holds(now)) {
            say(what + ": seen in a scrape " + std::to_string(seconds_since(start)) + " s after");
            return;
        }
        if (seconds_since(start) >= 60) throw Failed(what + ": not seen in a scrape within 60 s; the last:" + now.station_lines());
        std::this_thread::sleep_for(2s);
    }
}

// The station's health reaches node_exporter beside it, as a plant's Prometheus scrapes it. The
// kiosk's window writes the file and a window that stalls goes stale; then the driver, in the
// window's place as in the other scenarios, runs a PASS and a FAIL cycle, loses the tester, keeps
// reports while the database is stopped and stores them once it is back, and is killed.
void health(World& w) {
    check(w.guest_ok("systemctl is-active -q prometheus-node-exporter"), "node_exporter is not running in the guest");
    // The settings' folder as the example settings file names it, linked by the package.
    w.guest("grep -q '^\\[health\\]' /etc/tavriner_vurovi/station.conf || "
            "printf '\\n[health]\\ntextfile_folder=/var/lib/tavriner-vurovi-health\\n' >>/etc/tavriner_vurovi/station.conf");
    // The package's link in node_exporter's folder, made again when the exporter's package is
    // (its trigger).
    const std::string link = "/var/lib/prometheus/node-exporter/tavriner_vurovi.prom";
    w.guest("rm -f " + link + " && dpkg-trigger --no-await /var/lib/prometheus/node-exporter && dpkg --triggers-only -a");
    check(w.guest("readlink " + link) == "/var/lib/tavriner-vurovi-health/tavriner_vurovi.prom",
          "no link to the health file in node_exporter's folder after its trigger");
    const auto fresh = [](const Scrape& s) { return s.file_age() < 15 && s.value("node_textfile_scrape_error") == 0.0; };

    // The kiosk's window.
    kiosk_on(w);
    w.guest("systemctl restart tavriner-vurovi-kiosk.service");
    check(wait_for_station(w, 180s), "the kiosk's station is not running");
    seen(w, "the kiosk's window writes its health", [&](const Scrape& s) {
        return fresh(s) && s.value("station_info", {"version=\""}) == 1.0 && s.value("station_db_up") == 1.0;
    });
    const std::string pid = station_pid(w);
    w.guest("kill -STOP " + pid);
    try {
        seen(w, "the window stalled: its health goes stale", [](const Scrape& s) { return s.file_age() > 20; });
    } catch (const Failed&) {
        w.guest("kill -CONT " + pid);
        throw;
    }
    w.guest("kill -CONT " + pid);
    seen(w, "the window going again: its health is fresh", fresh);
    w.guest("systemctl stop tavriner-vurovi-kiosk.service");

    // The driver in the window's place.
    auto driver = w.driver();
    w.cell->force_verdicts({"PASS"});
    check(stored_cycle(input_cycle(w, *driver), "PASS"), "the PASS cycle");
    seen(w, "a PASS cycle", [&](const Scrape& s) {
        return fresh(s) && s.value("station_cycles_total", {"part=\"BOX-1\"", "result=\"PASS\""}) == 1.0;
    });
    w.cell->force_verdicts({"FAIL"});
    check(stored_cycle(input_cycle(w, *driver, true), "FAIL"), "the FAIL cycle");
    seen(w, "a FAIL cycle", [&](const Scrape& s) { return s.value("station_cycles_total", {"result=\"FAIL\""}) == 1.0; });

    const std::string tester = w.by_id("tester");
    value_of(w.box->unplug("tester"));
    const Json lost = value_of(driver->ask("invoke write_and_read " + text({{"portName", tester}, {"messageContent", ":KEY TEST\r\n"}})));
    check(lost.contains("error"), "write_and_read did not fail with the tester unplugged: " + text(lost));
    seen(w, "the tester unplugged", [](const Scrape& s) { return s.value("station_device_errors_total", {"device=\"tester\""}) >= 1.0; });
    value_of(w.box->plug("tester"));
    check(w.by_id("tester") == tester, "the tester's adapter did not come back as " + tester);

    // The cycles read the tester's port from the database first; then the database goes away.
    driver->send("cycles H 12");
    value_of(driver->answer(120s));
    w.guest("systemctl stop mariadb");
    while (!parse(value_of(driver->answer(300s))).contains("cycles")) {
    }
    seen(w, "the database stopped: reports kept", [](const Scrape& s) {
        return s.value("station_db_up") == 0.0 && s.value("station_reports_kept") >= 1.0;
    });
    w.guest("systemctl start mariadb");
    w.cell->force_verdicts({"PASS"});
    check(stored_cycle(input_cycle(w, *driver), "PASS"), "the PASS cycle with the database back");
    seen(w, "the database back: the kept reports stored", [](const Scrape& s) {
        return s.value("station_db_up") == 1.0 && s.value("station_reports_kept") == 0.0;
    });

    w.guest("pkill -KILL -f station-box-driver");
    seen(w, "the station killed: its health goes stale", [](const Scrape& s) { return s.file_age() > 20; });
    driver.reset();
    w.guest("systemctl start tavriner-vurovi-kiosk.service");
}

// The journal's upload to a plant's receiver (systemd-journal-remote, here in the guest itself)
// through a receiver outage longer than systemd's start limit: with the package's drop-in the
// upload starts again by itself, and every line written during the outage arrives, once.
void journal_upload(World& w) {
    w.guest("mkdir -p /etc/systemd/system/systemd-journal-remote.service.d /var/log/journal/remote && "
            "chown systemd-journal-remote: /var/log/journal/remote && "
            "printf '[Service]\\nExecStart=\\nExecStart=/lib/systemd/systemd-journal-remote --listen-http=-3 "
            "--output=/var/log/journal/remote/\\n' >/etc/systemd/system/systemd-journal-remote.service.d/http.conf && "
            "printf '[Upload]\\nURL=http://127.0.0.1:19532\\n' >/etc/systemd/journal-upload.conf && "
            "systemctl daemon-reload && systemctl start systemd-journal-remote.socket && "
            "systemctl restart systemd-journal-upload.service");
    const auto arrived = [&](const std::string& tag) {
        return std::stoi(w.guest("journalctl -D /var/log/journal/remote -t " + tag + " -o cat --no-pager | wc -l"));
    };
    w.guest("logger -t upload-drill-start the receiver is up");
    check(w.guest_ok("for i in $(seq 60); do journalctl -D /var/log/journal/remote -t upload-drill-start -q | grep -q . "
                     "&& exit 0; sleep 1; done; exit 1"),
          "the journal does not reach the receiver: " + w.guest("systemctl status --no-pager systemd-journal-upload | tail -5"));

    constexpr int kLines = 40;
    w.guest("systemctl stop systemd-journal-remote.socket systemd-journal-remote.service");
    const auto outage = Clock::now();
    for (int i = 1; i <= kLines; ++i) {
        w.guest("logger -t upload-drill line " + std::to_string(i) + " of " + std::to_string(kLines));
        std::this_thread::sleep_for(2s);
    }
    const std::string during = w.guest("systemctl show -p NRestarts --value systemd-journal-upload; "
                                       "systemctl is-failed systemd-journal-upload || true");
    w.guest("systemctl start systemd-journal-remote.socket");
    say("receiver away for " + std::to_string(seconds_since(outage)) + " s; the upload's restarts and state: " +
        split(during, '\n').front() + ", " + split(during, '\n').back());
    check(split(during, '\n').back() != "failed", "the upload stayed failed through the outage");
    const auto back = Clock::now();
    while (arrived("upload-drill") < kLines && seconds_since(back) < 90) std::this_thread::sleep_for(2s);
    const int lines = arrived("upload-drill");
    say(std::to_string(lines) + " of the " + std::to_string(kLines) + " lines written during the outage at the receiver " +
        std::to_string(seconds_since(back)) + " s after it came back");
    check(lines == kLines, std::to_string(lines) + " of " + std::to_string(kLines) + " lines arrived");
}

// Power cuts while cycles run, with the database up and (every second cut) stopped, so that the
// kept-reports file is cut too. After each reboot every report the station confirmed before the cut
// (stored, or kept on disk) is stored exactly once, none in part, and the station works.
void power_cuts(World& w) {
    std::set<std::string> confirmed;
    std::mt19937 random{std::random_device{}()};
    for (int cut = 1; cut <= w.cuts; ++cut) {
        const bool database_up = cut % 2 == 1;
        const int after = 4 + static_cast<int>(random() % 12);
        std::vector<std::string> lines;
        {
            auto driver = w.driver();
            driver->send("cycles C" + std::to_string(cut) + " 0");
            // The cycles read the tester's port from the database first; then the database may go away.
            lines.push_back(value_of(driver->answer(120s)));
            if (!database_up) w.guest("systemctl stop mariadb");
            const auto cut_at = Clock::now() + std::chrono::seconds(after);
            const auto more = driver->rest(std::chrono::seconds(after));
            lines.insert(lines.end(), more.begin(), more.end());
            std::this_thread::sleep_until(cut_at);  // a driver that ended early shows at the verify
            value_of(w.box->cut());
            const auto last = driver->rest(120s);
            lines.insert(lines.end(), last.begin(), last.end());
        }
        std::size_t stored = 0, kept = 0;
        for (const std::string& line : lines) {
            const Json answer = Json::parse(line, nullptr, false);
            if (!answer.is_object()) continue;
            for (const char* key : {"stored", "kept"})
                if (answer.contains(key) && answer[key].is_string()) confirmed.insert(answer[key].get<std::string>());
            stored += answer.contains("stored");
            kept += answer.contains("kept");
        }
        say("cut " + std::to_string(cut) + " (database " + (database_up ? "up" : "down") + ") after " +
            std::to_string(after) + " s of cycles: " + std::to_string(stored) + " stored, " + std::to_string(kept) +
            " kept");
        value_of(w.box->start());
        check(w.guest_ok("for i in $(seq 120); do mariadb -e 'SELECT 1' >/dev/null 2>&1 && exit 0; sleep 1; done; exit 1"),
              "the database did not come back after cut " + std::to_string(cut));
        const Json verified = value_of(w.driver()->ask("verify", 300s));
        check(verified.value("doubled", Json()) == Json::array() && verified.value("partial", Json()) == Json::array() &&
                  verified.value("still_kept", Json()) == 0,
              "after cut " + std::to_string(cut) + ": " + text(verified));
        std::set<std::string> serials;
        for (const Json& serial : verified.value("serials", Json::array()))
            if (serial.is_string()) serials.insert(serial.get<std::string>());
        std::string missing;
        for (const std::string& serial : confirmed)
            if (!serials.contains(serial)) missing += " " + serial;
        check(missing.empty(), "after cut " + std::to_string(cut) + ", confirmed but not stored:" + missing);
        say("after cut " + std::to_string(cut) + ": " + std::to_string(verified["serials"].size()) +
            " reports of the cycles stored, " + std::to_string(confirmed.size()) +
            " confirmed before the cuts, none lost, doubled or partial");
    }
}

// The first release installed on a fresh guest with a few reports, then this package installed
// over it: the database is migrated and nothing is lost.
void upgrade(World& w) {
    const box::Ran first_release = box::run_program({FIRST_RELEASE, (w.image.parent_path() / "first-release").string()});
    if (first_release.status == 3) {
        say("skipped: the first release cannot be built from this clone");
        return;
    }
    check(first_release.status == 0, "the first release did not build (exit status " +
                                         std::to_string(first_release.status) + ")");
    const fs::path first = box::chomp(first_release.out);
    // The station's guest gives the cell's two sockets to the new one.
    value_of(w.box->stop());
    const box::Box up(BOX_SCRIPT, w.run / "upgrade", w.image, w.cell->dir());
    value_of(up.start());
    const auto in_up = [&](const std::string& command, const box::Streams& streams = {}) {
        return value_of(up.ssh(command, streams));
    };
    value_of(up.copy({first, w.deb}, "/root/"));
    in_up("dpkg -i /root/" + first.filename().string() +
          " >/root/install.log 2>&1 || { tail -20 /root/install.log; exit 1; }");
    in_up("station-db init --socket /run/mysqld/mysqld.sock", {.capture = false});  // the first release has no --group
    in_up("STATION_DB_USER_PASSWORD=box-admin-1 station-db add-user --name admin --role Admin", {.capture = false});
    for (int n = 1; n <= 3; ++n) {
        const std::string k = std::to_string(n);
        const Json report = {{"partNo", "P-" + k}, {"date", "2026-12-1" + k}, {"time", "08:0" + k + ":00"},
                             {"shift", "A"},      {"opName", "admin"},        {"wo", "WO-" + k},
                             {"fc", "FC-" + k},   {"result", "PASS"},         {"resData", "TestItem:10"},
                             {"error", "PASS"},   {"serial", "S-" + k}};
        in_up("station-invoke save_report_to_db '" + text(report) + "'");
    }
    // The report's columns of the first release (the serial came later).
    const std::string rows = "mariadb -N -B tavrin_project -e \"SELECT part_no, date, time, shift, op_name, wo, fc, "
                             "result, res_data, error FROM report_table ORDER BY id\"";
    const std::string before = in_up(rows);
    check(split(before, '\n').size() == 3, "the first release did not store its three reports: " + before);
    const std::string deb = w.deb.filename().string();
    in_up("dpkg -i /root/" + deb + " >/root/upgrade.log 2>&1 || { tail -20 /root/upgrade.log; exit 1; }");
    in_up("station-db migrate --socket /run/mysqld/mysqld.sock", {.capture = false});
    const std::string after = in_up(rows);
    check(after == before, "the reports changed in the upgrade: before " + before + ", after " + after);
    const std::string version = in_up("mariadb -N -B tavrin_project -e 'SELECT MAX(version) FROM schema_version'");
    check(in_up("station-invoke login '{\"pwd\":\"box-admin-1\"}'").find("admin") != std::string::npos,
          "the Admin cannot log in after the upgrade");
    say(first.filename().string() + " with 3 reports, then " + deb + ": schema version " + version +
        ", the 3 reports unchanged, the Admin logs in");
}

struct Scenario {
    const char* name;
    void (*run)(World&);
};
// In this order, on one guest: the install first, every other scenario after it.
constexpr Scenario kScenarios[] = {
    {"install", install}, {"enumeration", enumeration}, {"cycle", cycle},           {"unplug", unplug},
    {"boot", boot},       {"kiosk", kiosk},             {"journal", journal},       {"health", health},
    {"journal_upload", journal_upload}, {"power_cuts", power_cuts}, {"upgrade", upgrade},
};

class ScenarioTest : public testing::Test {
public:
    ScenarioTest(World& world, const Scenario& scenario) : world_(world), scenario_(scenario) {}

    void TestBody() override {
        if (scenario_.run != install && !world_.installed) GTEST_SKIP() << "the install failed";
        try {
            scenario_.run(world_);
        } catch (const Failed& failed) {
            FAIL() << failed.what();
        }
    }

private:
    World& world_;
    const Scenario& scenario_;
};

constexpr const char* kUsage = "usage: station-system-test BUILD IMAGE RUN [--cuts N] [SCENARIO...]";

// The arguments after GoogleTest's own: the world of the run, and the scenarios it runs.
std::optional<std::vector<const Scenario*>> read_arguments(int argc, char** argv, World& world) {
    if (argc < 4) return std::nullopt;
    world.build = fs::absolute(argv[1]);
    world.image = fs::absolute(argv[2]);
    world.run = fs::absolute(argv[3]);
    std::set<std::string> only;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cuts") {
            const std::string n = i + 1 < argc ? argv[++i] : "";
            if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), ::isdigit)) {
                std::cerr << "--cuts takes a number of power cuts, not \"" << n << "\"\n";
                return std::nullopt;
            }
            world.cuts = std::stoi(n);
        } else if (std::none_of(std::begin(kScenarios), std::end(kScenarios),
                                [&](const Scenario& s) { return arg == s.name; })) {
            std::cerr << "no scenario " << arg << " (";
            for (const Scenario& s : kScenarios) std::cerr << " " << s.name;
            std::cerr << " )\n";
            return std::nullopt;
        } else {
            only.insert(arg);
        }
    }
    std::vector<const Scenario*> chosen;
    for (const Scenario& s : kScenarios)
        if (only.empty() || only.contains(s.name) || s.run == install) chosen.push_back(&s);
    return chosen;
}

// The newest package in BUILD/deb.
fs::path newest_package(const fs::path& build) {
    fs::path newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(build / "deb", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("tavriner-vurovi_") || !name.ends_with("_amd64.deb")) continue;
        if (newest.empty() || fs::last_write_time(entry.path()) > fs::last_write_time(newest)) newest = entry.path();
    }
    return newest;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    World world;
    const auto scenarios = read_arguments(argc, argv, world);
    if (!scenarios) {
        std::cerr << kUsage << "\n";
        return 2;
    }
    world.deb = newest_package(world.build);
    if (world.deb.empty()) {
        std::cerr << "no package tavriner-vurovi_*_amd64.deb in " << (world.build / "deb") << "\n";
        return 2;
    }
    fs::create_directories(world.run);
    for (const Scenario* s : *scenarios)
        testing::RegisterTest("System", s->name, nullptr, nullptr, __FILE__, __LINE__,
                              [&world, s]() -> testing::Test* { return new ScenarioTest(world, *s); });

    Clock::time_point start;
    try {
        world.cell = std::make_unique<cell_sim::SimulatedCell>(std::vector<std::string>{
            "--sockets", "--programs", std::string(kPart), "--test-ms", "300", "--gap-ms", "100"});
        world.box = std::make_unique<box::Box>(BOX_SCRIPT, world.run, world.image, world.cell->dir());
        start = Clock::now();
        value_of(world.box->start());
    } catch (const std::exception& fault) {
        std::cerr << "FAILED: the guest did not start: " << fault.what() << "\n";
        return 1;
    }
    const long booted = seconds_since(start);
    const int failed = RUN_ALL_TESTS();
    // The labels stay with the run; the cell's own folder goes with it.
    std::error_code ignored;
    fs::copy(world.cell->labels(), world.run / "cell-labels", fs::copy_options::recursive, ignored);

    std::printf("boot %ld s\n", booted);
    const testing::TestSuite& suite = *testing::UnitTest::GetInstance()->GetTestSuite(0);
    for (int i = 0; i < suite.total_test_count(); ++i) {
        const testing::TestInfo& test = *suite.GetTestInfo(i);
        const testing::TestResult& result = *test.result();
        const char* status = result.Skipped() ? "skipped" : result.Passed() ? "ok" : "FAILED";
        std::printf("%-7s %-22s %5lld s\n", status, test.name(), static_cast<long long>(result.elapsed_time() / 1000));
    }
    return failed;
}
