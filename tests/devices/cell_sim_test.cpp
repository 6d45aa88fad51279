// The simulated cell, driven the way the station drives real devices: through
// the pty symlinks for the tester and the printer, and through the line files
// and the `gpio` subcommands for the GPIO lines.

#include "devices/gpio_folder.hpp"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef CELL_SIM
#error "CELL_SIM must name the cell-sim executable"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "cell-sim-test-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// `cell-sim run` on a fresh folder for the life of the object.
class Cell {
public:
    explicit Cell(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {CELL_SIM, "run", "--dir", dir()};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = spawn(args);
        EXPECT_GT(pid_, 0);
        EXPECT_TRUE(wait_for([&] { return fs::exists(tester()) && fs::exists(printer()); })) << "cell-sim did not come up";
    }
    ~Cell() {
        if (pid_ > 0) stop();
    }
    int stop() {
        kill(pid_, SIGTERM);
        const int status = wait_exit(pid_);
        pid_ = -1;
        return status;
    }

    std::string dir() const { return tmp_.path.string(); }
    fs::path tester() const { return tmp_.path / "tester"; }
    fs::path printer() const { return tmp_.path / "printer"; }
    fs::path labels() const { return tmp_.path / "labels"; }

private:
    TempDir tmp_;
    pid_t pid_ = -1;
};

int open_port(const fs::path& link) {
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// These helpers never clear the output buffer at opening: on a pseudo-terminal
// that discards the bytes of the previous opening which the simulator has not
// read yet (a real port's close would have sent them).

// Writes `bytes` and closes the port.
void send(const fs::path& link, const std::string& bytes) {
    const int fd = open_port(link);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    tcdrain(fd);
    ::close(fd);
}

struct Reply {
    std::string text;
    std::chrono::milliseconds last_byte_at{0};  // since the line was written
    std::chrono::milliseconds longest_gap{0};   // between line and first byte, or two pieces
    bool ended_by_silence = false;
};

// The station's exchange: clear the input, write, collect until 300 ms of silence or 2000 ms.
// With `until`, collection also stops as soon as the reply contains it.
Reply exchange(const fs::path& link, const std::string& line, const std::string& until = {}) {
    Reply reply;
    const int fd = open_port(link);
    EXPECT_GE(fd, 0);
    if (fd < 0) return reply;
    tcflush(fd, TCIFLUSH);
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const auto start = Clock::now();
    auto last = start;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 200);
        const auto now = Clock::now();
        char buf[256];
        const ssize_t n = (p.revents & POLLIN) ? ::read(fd, buf, sizeof buf) : 0;
        if (n > 0) {
            reply.longest_gap = std::max(reply.longest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            reply.text.append(buf, static_cast<std::size_t>(n));
            last = now;
            reply.last_byte_at = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            if (!until.empty() && reply.text.find(until) != std::string::npos) break;
        } else if (now - last >= 300ms) {
            reply.ended_by_silence = true;
            break;
        }
        if (now - start >= 2000ms) break;
    }
    tcdrain(fd);
    ::close(fd);
    return reply;
}

// The verdict code as the run page reads it: the two digits after the first "TestItem:".
std::string verdict_code(const std::string& reply) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("TestItem:([0-9]{2})")) ? m[1].str() : "";
}

// ---------------------------------------------------------------------------------------------
// Tester

TEST(CellSimTester, ListsAndLoadsTheKnownPrograms) {
    Cell cell({"--programs", "PA-100,PB-200"});

    auto listing = exchange(cell.tester(), "SAVE:FILE?\r\n");
    EXPECT_NE(listing.text.find("PA-100"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("PB-200"), std::string::npos) << listing.text;
    EXPECT_EQ(listing.text.find("PC-300"), std::string::npos) << listing.text;

    // The programs file is read again at every query.
    write_file(fs::path(cell.dir()) / "tester-programs", "PC-300\r\n\nPA-100\n");
    listing = exchange(cell.tester(), "SAVE:FILE?\r\n");
    EXPECT_NE(listing.text.find("PC-300"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("PA-100"), std::string::npos) << listing.text;

    EXPECT_NE(exchange(cell.tester(), ":SAVE:FILELOAD PC-300\r\n").text.find("FILELOAD OK"), std::string::npos);
    EXPECT_NE(exchange(cell.tester(), ":SAVE:FILELOAD NOPE\r\n").text.find("ERROR"), std::string::npos);
}

TEST(CellSimTester, KeyTestGivesForcedVerdictsWithinTheReplyWindow) {
    Cell cell({"--programs", "PA-100"});
    const fs::path verdicts = fs::path(cell.dir()) / "tester-verdicts";
    write_file(verdicts, "PASS\nFAIL\nUNKNOWN\n");
    exchange(cell.tester(), ":SAVE:FILELOAD PA-100\r\n");

    struct Case {
        const char* verdict;
        std::vector<std::string> codes;
    };
    const Case cases[] = {{"PASS", {"10"}}, {"FAIL", {"01"}}, {"UNKNOWN", {"00", "11"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        const Reply reply = exchange(cell.tester(), ":KEY TEST\r\n");
        EXPECT_TRUE(reply.ended_by_silence) << reply.text;
        EXPECT_LT(reply.last_byte_at, 2000ms);
        EXPECT_LT(reply.longest_gap, 300ms);
        const std::string code = verdict_code(reply.text);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << reply.text;
    }
    EXPECT_EQ(read_file(verdicts), "");

    // With no forced verdict left, the random mix still gives a well-formed verdict.
    const std::string code = verdict_code(exchange(cell.tester(), ":KEY TEST\r\n").text);
    EXPECT_EQ(code.size(), 2u);
}

TEST(CellSimTester, LoadTestAndResultSequenceReportsTheVerdict) {
    Cell cell({"--programs", "PA-100", "--test-ms", "500"});
    write_file(fs::path(cell.dir()) / "tester-verdicts", "FAIL\nPASS\n");
    for (const char* expected : {"FAIL", "PASS"}) {
        send(cell.tester(), "LOAD:PA-100\r\n");
        send(cell.tester(), "CONF:SETUPTEST:PCLINKCMD 1KEY TEST\r\n");
        send(cell.tester(), "TEST:PA-100\r\n");
        const Reply reply = exchange(cell.tester(), "TEST:RESULT?\r\n");
        EXPECT_NE(reply.text.find(expected), std::string::npos) << reply.text;
        EXPECT_LT(reply.longest_gap, 300ms);
    }
}

TEST(CellSimTester, SameSeedGivesTheSameVerdicts) {
    auto run = [] {
        Cell cell({"--seed", "7", "--pass-rate", "0.5", "--test-ms", "0"});
        std::string codes;
        for (int i = 0; i < 12; ++i) codes += verdict_code(exchange(cell.tester(), ":KEY TEST\r\n", "RESULT:").text) + " ";
        return codes;
    };
    const std::string first = run();
    EXPECT_EQ(first, run());
    EXPECT_NE(first.find("10"), std::string::npos) << first;
    EXPECT_NE(first.find("01"), std::string::npos) << first;
}

TEST(CellSimTester, LogsEveryReceivedLineEscaped) {
    Cell cell;
    send(cell.tester(), "KEY EXIT\r\n");
    send(cell.tester(), ":KEY EXIT\r\n");
    send(cell.tester(), "bad\x01\xff\\\r\n");
    send(cell.tester(), "no line end");
    const fs::path log = fs::path(cell.dir()) / "tester.log";
    const std::string expected = "KEY EXIT\\r\\n\n:KEY EXIT\\r\\n\nbad\\x01\\xFF\\\\\\r\\n\nno line end\n";
    EXPECT_TRUE(wait_for([&] { return read_file(log) == expected; }, 2000ms)) << read_file(log);
}

TEST(CellSimTester, StopRemovesTheLinks) {
    Cell cell;
    EXPECT_EQ(cell.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(cell.tester())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cell.printer())));
}

// ---------------------------------------------------------------------------------------------
// Printer

struct LabelValues {
    std::string qrdata, datee, fc, wo, sno;
};

// A value inside a TSPL string: a double quote escaped, line ends left out.
std::string tspl_value(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"') out += "\\[\"]";
        else if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// The station's four label programs, each line followed by "\r\n".
std::string label_program(char layout, const LabelValues& v) {
    const std::string q = tspl_value(v.qrdata), d = tspl_value(v.datee), fc = tspl_value(v.fc), wo = tspl_value(v.wo),
                      sno = tspl_value(v.sno);
    std::vector<std::string> lines;
    if (layout == 'A') lines = {"SIZE 80.1 mm, 10 mm"};
    if (layout == 'B' || layout == 'C') lines = {"SIZE 38 mm, 20 mm"};
    if (layout == 'D') lines = {"SIZE 47.5 mm, 25 mm"};
    for (const char* setup : {"GAP 3 mm, 0 mm", "DIRECTION 0,0", "REFERENCE 0,0", "OFFSET 0 mm", "SET PEEL OFF", "SET CUTTER OFF",
                              "SET PARTIAL_CUTTER OFF", "SET TEAR ON", "ON", "CLS"})
        lines.push_back(setup);
    if (layout == 'A') {
        lines.push_back("DMATRIX 560,8,64,64,x2,24,24,\"" + q + "\"");
        lines.push_back("BOX 299,13,361,66,3");
        lines.push_back("CODEPAGE 1252");
        lines.push_back("TEXT 345,51,\"ROMAN.TTF\",180,1,8,\"OK\"");
        lines.push_back("TEXT 276,68,\"ROMAN.TTF\",180,1,8,\"" + fc + "\"");
        lines.push_back("TEXT 276,32,\"ROMAN.TTF\",180,1,8,\"" + d + "\"");
        lines.push_back("TEXT 135,32,\"ROMAN.TTF\",180,1,8,\"" + sno + "\"");
        lines.push_back("TEXT 135,68,\"ROMAN.TTF\",180,1,8,\"" + wo + "\"");
    } else if (layout == 'B' || layout == 'C') {
        lines.push_back(std::string("DMATRIX ") + (layout == 'B' ? "120" : "200") + ",35,93,93,x2,22,22,\"" + q + "\"");
        lines.push_back("CODEPAGE 1252");
    } else {
        lines.push_back("CODEPAGE 1252");
        lines.push_back("TEXT 325,182,\"ROMAN.TTF\",180,1,12,\"SNO:\"");
        lines.push_back("QRCODE 110,174,L,4,A,180,M2,S7,\"" + q + "\"");
        lines.push_back("TEXT 325,144,\"ROMAN.TTF\",180,1,12,\"FC:\"");
        lines.push_back("TEXT 325,94,\"ROMAN.TTF\",180,1,12,\"WO:\"");
        lines.push_back("TEXT 325,43,\"ROMAN.TTF\",180,1,12,\"DATE:\"");
        lines.push_back("TEXT 249,182,\"ROMAN.TTF\",180,1,12,\"" + sno + "\"");
        lines.push_back("TEXT 262,144,\"ROMAN.TTF\",180,1,12,\"" + fc + "\"");
        lines.push_back("TEXT 262,94,\"ROMAN.TTF\",180,1,12,\"" + wo + "\"");
        lines.push_back("TEXT 224,43,\"ROMAN.TTF\",180,1,12,\"" + d + "\"");
    }
    lines.push_back("PRINT 1,1");
    std::string bytes;
    for (const auto& line : lines) bytes += line + "\r\n";
    return bytes;
}

struct Decoded {
    int width = 0, height = 0;
    std::string content;
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
};

struct Region {
    int x, y, width, height;
};

// Reads the code drawn inside `where`, as a scanner aimed at it does: the
// decoder looks for a code around the middle of what it is given, so it gets
// the dark part of `where` with a quiet margin.
Decoded decode_png(const fs::path& path, Region where) {
    Decoded d;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        d.width = cairo_image_surface_get_width(surface);
        d.height = cairo_image_surface_get_height(surface);
        const ZXing::ImageView image(cairo_image_surface_get_data(surface), d.width, d.height, ZXing::ImageFormat::BGRX,
                                     cairo_image_surface_get_stride(surface));
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int left = d.width, top = d.height, right = 0, bottom = 0;
        for (int y = std::max(0, where.y); y < std::min(d.height, where.y + where.height); ++y)
            for (int x = std::max(0, where.x); x < std::min(d.width, where.x + where.width); ++x)
                if (pixels[y * stride + x * 4] < 128) {
                    left = std::min(left, x), top = std::min(top, y);
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
                }
        constexpr int margin = 8;
        left = std::max(0, left - margin), top = std::max(0, top - margin);
        right = std::min(d.width, right + margin), bottom = std::min(d.height, bottom + margin);
        const auto result = right > left && bottom > top ? ZXing::ReadBarcode(image.cropped(left, top, right - left, bottom - top))
                                                         : ZXing::Result();
        if (result.isValid()) {
            d.content.assign(result.bytes().begin(), result.bytes().end());
            d.format = result.format();
        }
    }
    cairo_surface_destroy(surface);
    return d;
}

fs::path label_png(const Cell& cell, int n) {
    std::string name = std::to_string(n);
    return cell.labels() / ("label-" + std::string(4 - name.size(), '0') + name + ".png");
}

TEST(CellSimPrinter, RendersEachLayoutWithACodeThatReadsBackTheSerialText) {
    Cell cell;
    struct Case {
        char layout;
        std::string qrdata;
        std::string reads_back;  // the line ends inside a value are never sent
        int width, height;
        ZXing::BarcodeFormat format;
        Region code;
    };
    const Case cases[] = {
        {'A', "PN4711FC12WO998816-12-2025123456", "PN4711FC12WO998816-12-2025123456", 641, 80, ZXing::BarcodeFormat::DataMatrix, {560, 8, 64, 64}},
        {'B', "PN4711FC12WO998816-12-2025654321", "PN4711FC12WO998816-12-2025654321", 304, 160, ZXing::BarcodeFormat::DataMatrix, {120, 35, 93, 93}},
        {'C', "A\"B\r\nC-01-01-2026000042", "A\"BC-01-01-2026000042", 304, 160, ZXing::BarcodeFormat::DataMatrix, {200, 35, 93, 93}},
        {'D', "PN4711FC12WO998816-12-2025123456", "PN4711FC12WO998816-12-2025123456", 380, 200, ZXing::BarcodeFormat::QRCode, {10, 74, 100, 100}},  // turned about 110,174
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("layout ") + c.layout);
        const std::string program = label_program(c.layout, {c.qrdata, "16-12-2025", "FC12", "WO9988", "123456"});
        send(cell.printer(), program);
        ++n;
        ASSERT_TRUE(wait_for([&] { return fs::exists(label_png(cell, n)); })) << read_file(fs::path(cell.dir()) / "printer.log");

        const Decoded decoded = decode_png(label_png(cell, n), c.code);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.format, c.format);
        EXPECT_EQ(decoded.content, c.reads_back);
        auto tspl = label_png(cell, n);
        EXPECT_EQ(read_file(tspl.replace_extension(".tspl")), program);
    }
    // Every line of the four programs was understood: the log holds only the printed labels.
    std::istringstream log(read_file(fs::path(cell.dir()) / "printer.log"));
    for (std::string line; std::getline(log, line);) EXPECT_NE(line.find(": printed "), std::string::npos) << line;
}

TEST(CellSimPrinter, SurvivesMalformedInputAndLogsIt) {
    Cell cell;
    const std::string long_serial = "PN4711-0815-LONG-PART-FC12WO998816-12-2025123456";
    std::string bytes = std::string("\x00\x01\xfe garbage\r\n", 13) + "FROB 1,2\r\n" + "TEXT 1,2,\"unterminated\r\n" +
                        "DMATRIX 1,2\r\n" + "QRCODE 10,10,Z,4,A,0,\"x\"\r\n" + "SIZE 99999 mm, 1 mm\r\n" + "BOX a,b,c,d,e\r\n";
    bytes += std::string(100 * 1024, 'x') + "\r\n";
    send(cell.printer(), bytes + label_program('B', {long_serial, "16-12-2025", "FC12", "WO9988", "123456"}));

    ASSERT_TRUE(wait_for([&] { return fs::exists(label_png(cell, 1)); }));
    EXPECT_EQ(decode_png(label_png(cell, 1), {120, 35, 93, 93}).content, long_serial);
    const std::string log = read_file(fs::path(cell.dir()) / "printer.log");
    EXPECT_NE(log.find("unknown command: FROB 1,2"), std::string::npos) << log;
    EXPECT_NE(log.find("unterminated string"), std::string::npos) << log;
    EXPECT_NE(log.find("line too long"), std::string::npos) << log;
    EXPECT_NE(log.find("does not fit 22x22"), std::string::npos) << log;
    EXPECT_NE(log.find("label-0001: printed 304x160"), std::string::npos) << log;

    // A garbled PRINT line still ends its label.
    send(cell.printer(), "SIZE 20 mm, 10 mm\r\nCLS\r\nPRINT x\r\n");
    EXPECT_TRUE(wait_for([&] { return fs::exists(label_png(cell, 2)); }));
}

// ---------------------------------------------------------------------------------------------
// GPIO lines

int gpio(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {CELL_SIM, "gpio", "--dir", dir});
    return wait_exit(spawn(args));
}

std::string gpio_show(const std::string& dir) {
    const fs::path out = fs::path(dir) / "show.out";
    const std::string command = std::string(CELL_SIM) + " gpio --dir '" + dir + "' show > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(out);
}

TEST(CellSimGpio, SetPulseAndShowDriveTheLineFiles) {
    Cell cell;
    const fs::path lines = fs::path(cell.dir()) / "gpio";
    EXPECT_EQ(gpio_show(cell.dir()), "23 0\n24 0\n");  // the inputs start low

    EXPECT_EQ(gpio(cell.dir(), {"set", "23", "1"}), 0);
    EXPECT_EQ(gpio_folder::read_level(lines, 23), true);
    ASSERT_TRUE(gpio_folder::write_level(lines, 10, true));  // an output the station drives
    EXPECT_EQ(gpio_show(cell.dir()), "10 1\n23 1\n24 0\n");

    const pid_t pulse = spawn({CELL_SIM, "gpio", "--dir", cell.dir(), "pulse", "24", "400"});
    EXPECT_TRUE(wait_for([&] { return gpio_folder::read_level(lines, 24) == true; }, 300ms));
    EXPECT_EQ(wait_exit(pulse), 0);
    EXPECT_EQ(gpio_folder::read_level(lines, 24), false);

    for (const auto& bad : std::vector<std::vector<std::string>>{{"set", "23", "2"}, {"set", "x", "1"}, {"pulse", "23", "-1"}, {"blink"}})
        EXPECT_NE(gpio(cell.dir(), bad), 0);
}

TEST(CellSimGpio, ReadersNeverSeeAPartialFile) {
    TempDir dir;
    EXPECT_FALSE(gpio_folder::read_level(dir.path, 5).has_value());  // no such line yet
    write_file(dir.path / "6", "high");
    EXPECT_EQ(gpio_folder::read_level(dir.path, 6).error(), "unexpected content in " + (dir.path / "6").string() +
                                                                " (expected \"0\" or \"1\")");

    ASSERT_TRUE(gpio_folder::write_level(dir.path, 5, false));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) (void)gpio_folder::write_level(dir.path, 5, i % 2 == 0);
        done = true;
    });
    int failures = 0;
    while (!done)
        if (!gpio_folder::read_level(dir.path, 5)) ++failures;
    writer.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
