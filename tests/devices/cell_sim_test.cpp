// The simulated cell, driven the way the station drives real devices: through
// the pty symlinks for the tester and the printer, and through the line files
// and the `gpio` subcommands for the GPIO lines. Its unix sockets are driven the
// way a virtual machine's serial adapters reach them: one connection a device.

#include "common/unique_fd.hpp"
#include "devices/gpio_folder.hpp"
#include "support/cell_sim.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using cell_sim::read_file;
using cell_sim::wait_for;
using Cell = cell_sim::SimulatedCell;

void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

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

// The station's exchange on an open line `fd`: write, collect until 300 ms of silence or 2000 ms.
// With `until`, collection also stops as soon as the reply contains it.
Reply exchange_on(int fd, const std::string& line, const std::string& until = {}) {
    Reply reply;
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
    return reply;
}

// The station's exchange over a port: open it, clear its input, exchange, close it.
Reply exchange(const fs::path& link, const std::string& line, const std::string& until = {}) {
    const int fd = open_port(link);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    tcflush(fd, TCIFLUSH);
    const Reply reply = exchange_on(fd, line, until);
    tcdrain(fd);
    ::close(fd);
    return reply;
}

// A connection to one of the cell's sockets; not open when it cannot connect.
UniqueFd connect_socket(const fs::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd || path.native().size() >= sizeof address.sun_path) return {};
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether bytes arrive on `fd` within `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & POLLIN);
}

// The verdict code as the run page reads it: the two digits after the first "TestItem:".
std::string verdict_code(const std::string& reply) {
    const std::string mark = "TestItem:";
    for (auto at = reply.find(mark); at != std::string::npos; at = reply.find(mark, at + 1)) {
        const std::string code = reply.substr(at + mark.size(), 2);
        if (code.size() == 2 && std::isdigit(static_cast<unsigned char>(code[0])) &&
            std::isdigit(static_cast<unsigned char>(code[1])))
            return code;
    }
    return "";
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
    write_file(cell.dir() / "tester-programs", "PC-300\r\n\nPA-100\n");
    listing = exchange(cell.tester(), "SAVE:FILE?\r\n");
    EXPECT_NE(listing.text.find("PC-300"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("PA-100"), std::string::npos) << listing.text;

    EXPECT_NE(exchange(cell.tester(), ":SAVE:FILELOAD PC-300\r\n").text.find("FILELOAD OK"), std::string::npos);
    EXPECT_NE(exchange(cell.tester(), ":SAVE:FILELOAD NOPE\r\n").text.find("ERROR"), std::string::npos);
}

TEST(CellSimTester, KeyTestGivesForcedVerdictsWithinTheReplyWindow) {
    Cell cell({"--programs", "PA-100"});
    cell.force_verdicts({"PASS", "FAIL", "UNKNOWN"});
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
    EXPECT_EQ(read_file(cell.dir() / "tester-verdicts"), "");

    // With no forced verdict left, the random mix still gives a well-formed verdict.
    const std::string code = verdict_code(exchange(cell.tester(), ":KEY TEST\r\n").text);
    EXPECT_EQ(code.size(), 2u);
}

TEST(CellSimTester, LoadTestAndResultSequenceReportsTheVerdict) {
    Cell cell({"--programs", "PA-100", "--test-ms", "500"});
    cell.force_verdicts({"FAIL", "PASS"});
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

TEST(CellSimTester, ScriptShapesTheNextRepliesWhileTheCommandsStillRun) {
    Cell cell({"--programs", "PA-100", "--test-ms", "100"});
    cell.force_verdicts({"FAIL", "PASS"});
    cell.script_replies({
        R"(40ms "TestItem:" 250ms "10 \xff" 250ms "PASS\r\n")",  // KEY TEST: its FAIL is used up all the same
        R"("unterminated)",                                      // skipped
        "silence",                                               // SAVE:FILE?
        R"("\x00\xFE" reply)",                                   // SAVE:FILE? again
    });

    const Reply chunks = exchange(cell.tester(), ":KEY TEST\r\n");
    EXPECT_EQ(chunks.text, "TestItem:10 \xFFPASS\r\n");
    EXPECT_TRUE(chunks.ended_by_silence);
    EXPECT_GE(chunks.longest_gap, 200ms);
    EXPECT_GE(chunks.last_byte_at, 450ms);

    EXPECT_EQ(exchange(cell.tester(), "SAVE:FILE?\r\n").text, "");
    EXPECT_EQ(exchange(cell.tester(), "SAVE:FILE?\r\n").text, std::string("\x00\xFEPA-100\r\n", 10));
    EXPECT_EQ(read_file(cell.dir() / "tester-script"), "");

    // The script used up, replies take their usual shape again; the scripted test took the FAIL.
    EXPECT_EQ(verdict_code(exchange(cell.tester(), ":KEY TEST\r\n").text), "10");
}

TEST(CellSimTester, LogsEveryReceivedLineEscaped) {
    Cell cell;
    send(cell.tester(), "KEY EXIT\r\n");
    send(cell.tester(), ":KEY EXIT\r\n");
    send(cell.tester(), "bad\x01\xff\\\r\n");
    send(cell.tester(), "no line end");
    const std::string expected = "KEY EXIT\\r\\n\n:KEY EXIT\\r\\n\nbad\\x01\\xFF\\\\\\r\\n\nno line end\n";
    EXPECT_TRUE(wait_for([&] { return cell.tester_log() == expected; }, 2000ms)) << cell.tester_log();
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

TEST(CellSimPrinter, RendersEachLayoutWithACodeThatReadsBackTheSerialText) {
    Cell cell;
    struct Case {
        char layout;
        std::string qrdata;
        std::string reads_back;  // the line ends inside a value are never sent
        int width, height;
        const char* format;
    };
    const Case cases[] = {
        {'A', "PN4711FC12WO998816-12-2025123456", "PN4711FC12WO998816-12-2025123456", 641, 80, "DataMatrix"},
        {'B', "PN4711FC12WO998816-12-2025654321", "PN4711FC12WO998816-12-2025654321", 304, 160, "DataMatrix"},
        {'C', "A\"B\r\nC-01-01-2026000042", "A\"BC-01-01-2026000042", 304, 160, "DataMatrix"},
        {'D', "PN4711FC12WO998816-12-2025123456", "PN4711FC12WO998816-12-2025123456", 380, 200, "QRCode"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("layout ") + c.layout);
        const std::string program = label_program(c.layout, {c.qrdata, "16-12-2025", "FC12", "WO9988", "123456"});
        send(cell.printer(), program);
        ++n;
        ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label_png(n)); })) << cell.printer_log();

        const auto decoded = cell_sim::decode_label(cell.label_png(n));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.format, c.format);
        EXPECT_EQ(decoded.content, c.reads_back);
        EXPECT_EQ(read_file(cell.label_tspl(n)), program);
    }
    // Every line of the four programs was understood: the log holds only the printed labels.
    std::istringstream log(cell.printer_log());
    for (std::string line; std::getline(log, line);) EXPECT_NE(line.find(": printed "), std::string::npos) << line;
}

TEST(CellSimPrinter, SurvivesMalformedInputAndLogsIt) {
    Cell cell;
    const std::string long_serial = "PN4711-0815-LONG-PART-FC12WO998816-12-2025123456";
    std::string bytes = std::string("\x00\x01\xfe garbage\r\n", 13) + "FROB 1,2\r\n" + "TEXT 1,2,\"unterminated\r\n" +
                        "DMATRIX 1,2\r\n" + "QRCODE 10,10,Z,4,A,0,\"x\"\r\n" + "SIZE 99999 mm, 1 mm\r\n" + "BOX a,b,c,d,e\r\n";
    bytes += std::string(100 * 1024, 'x') + "\r\n";
    send(cell.printer(), bytes + label_program('B', {long_serial, "16-12-2025", "FC12", "WO9988", "123456"}));

    ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label_png(1)); }));
    EXPECT_EQ(cell_sim::decode_label(cell.label_png(1)).content, long_serial);
    const std::string log = cell.printer_log();
    EXPECT_NE(log.find("unknown command: FROB 1,2"), std::string::npos) << log;
    EXPECT_NE(log.find("unterminated string"), std::string::npos) << log;
    EXPECT_NE(log.find("line too long"), std::string::npos) << log;
    EXPECT_NE(log.find("does not fit 22x22"), std::string::npos) << log;
    EXPECT_NE(log.find("label-0001: printed 304x160"), std::string::npos) << log;

    // A garbled PRINT line still ends its label.
    send(cell.printer(), "SIZE 20 mm, 10 mm\r\nCLS\r\nPRINT x\r\n");
    EXPECT_TRUE(wait_for([&] { return fs::exists(cell.label_png(2)); }));
}

// ---------------------------------------------------------------------------------------------
// Unix sockets (--sockets): the same devices, one connection at a time each

TEST(CellSimSockets, TesterAndPrinterAnswerOverTheirSockets) {
    Cell cell({"--sockets", "--programs", "PA-100", "--test-ms", "300"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(cell.tester())));  // no ptys in this mode
    for (const auto& socket : {cell.tester_socket(), cell.printer_socket()})
        EXPECT_EQ(fs::status(socket).permissions(), fs::perms::owner_read | fs::perms::owner_write) << socket;

    cell.force_verdicts({"FAIL"});
    const UniqueFd tester = connect_socket(cell.tester_socket());
    ASSERT_TRUE(tester);
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"SAVE:FILE?\r\n", "PA-100\r\n"},
        {":SAVE:FILELOAD PA-100\r\n", "FILELOAD OK\r\nFILE:PA-100\r\n"},
        {"NOPE\r\n", "ERROR: UNKNOWN COMMAND\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange_on(tester.get(), c.line).text, c.reply) << c.line;

    const Reply test = exchange_on(tester.get(), ":KEY TEST\r\n");
    EXPECT_TRUE(test.text.starts_with("TEST START PA-100\r\nSTEP 1 OK\r\n")) << test.text;
    EXPECT_EQ(verdict_code(test.text), "01") << test.text;
    EXPECT_TRUE(test.ended_by_silence);
    EXPECT_LT(test.longest_gap, 300ms);

    const std::string program = label_program('B', {"PN4711FC12WO998816-12-2025654321", "16-12-2025", "FC12", "WO9988", "123456"});
    {
        const UniqueFd printer = connect_socket(cell.printer_socket());
        ASSERT_TRUE(printer);
        write_all(printer.get(), program);
    }
    ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label_png(1)); })) << cell.printer_log();
    EXPECT_EQ(cell_sim::decode_label(cell.label_png(1)).content, "PN4711FC12WO998816-12-2025654321");
    EXPECT_EQ(read_file(cell.label_tspl(1)), program);
}

TEST(CellSimSockets, AConnectionThatEndsMidLineLeavesNothingForTheNext) {
    Cell cell({"--sockets", "--programs", "PA-100", "--test-ms", "800"});
    // Each way a peer goes leaves the tester with a test's reply still running and half a line.
    struct Case {
        const char* how;
        std::function<void(int)> end;
    };
    const Case cases[] = {
        {"closed", [](int) {}},
        // Closing with the reply's first bytes unread breaks the connection (ECONNRESET).
        {"broken", [](int fd) { EXPECT_TRUE(readable_within(fd, 1000ms)); }},
        // A peer that shut down its sending side is still served the reply until it closes.
        {"half-closed", [](int fd) {
             ::shutdown(fd, SHUT_WR);
             EXPECT_TRUE(readable_within(fd, 1000ms));
             char buf[64];
             const auto n = ::read(fd, buf, sizeof buf);
             EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))).substr(0, 10), "TEST START");
         }},
        // One that stops reading: the reply written to it is lost, and must not end the cell (SIGPIPE).
        {"deaf", [](int fd) {
             ::shutdown(fd, SHUT_RD);
             std::this_thread::sleep_for(150ms);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        {
            const UniqueFd first = connect_socket(cell.tester_socket());
            ASSERT_TRUE(first);
            write_all(first.get(), ":KEY TEST\r\nSAVE:FI");
            c.end(first.get());
        }
        const UniqueFd next = connect_socket(cell.tester_socket());
        ASSERT_TRUE(next);
        // Neither the rest of the test's reply nor "SAVE:FI" in front of this line.
        EXPECT_EQ(exchange_on(next.get(), "SAVE:FILE?\r\n").text, "PA-100\r\n");
        const auto lines = cell.tester_lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{":KEY TEST\\r\\n", "SAVE:FI", "SAVE:FILE?\\r\\n"}));
    }

    // A label job cut short is dropped, not carried into the next connection's label.
    const std::string cut_short = "SIZE 38 mm, 20 mm\r\nCLS\r\nTEXT 10,10,\"ROMAN.TTF\",0,1,8,\"cut sh";
    {
        const UniqueFd first = connect_socket(cell.printer_socket());
        ASSERT_TRUE(first);
        write_all(first.get(), cut_short);
    }
    const std::string program = label_program('C', {"PN4711FC12WO998816-12-2025000001", "16-12-2025", "FC12", "WO9988", "1"});
    {
        const UniqueFd next = connect_socket(cell.printer_socket());
        ASSERT_TRUE(next);
        write_all(next.get(), program);
    }
    ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label_png(1)); })) << cell.printer_log();
    EXPECT_EQ(read_file(cell.label_tspl(1)), program);
    EXPECT_EQ(cell_sim::decode_label(cell.label_png(1)).content, "PN4711FC12WO998816-12-2025000001");
    const std::string log = cell.printer_log();
    EXPECT_NE(log.find("label-0001: connection ended, " + std::to_string(cut_short.size()) + " bytes of an unfinished job dropped\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("unterminated"), std::string::npos) << log;
}

TEST(CellSimSockets, ASecondPeerIsServedOnceTheFirstHasGone) {
    Cell cell({"--sockets", "--programs", "PA-100"});
    UniqueFd first = connect_socket(cell.tester_socket());
    ASSERT_TRUE(first);
    const UniqueFd second = connect_socket(cell.tester_socket());  // waits in the listen queue
    ASSERT_TRUE(second);
    write_all(second.get(), "SAVE:FILE?\r\n");
    EXPECT_FALSE(readable_within(second.get(), 400ms));
    EXPECT_EQ(exchange_on(first.get(), "SAVE:FILELOAD NOPE\r\n").text, "ERROR: FILE NOT FOUND: NOPE\r\n");

    first.reset();
    ASSERT_TRUE(readable_within(second.get(), 2000ms));
    EXPECT_EQ(exchange_on(second.get(), "").text, "PA-100\r\n");
}

TEST(CellSimCell, StopRemovesWhatItPublished) {
    struct Case {
        std::vector<std::string> options;
        std::vector<fs::path (Cell::*)() const> paths;
    };
    const Case cases[] = {
        {{}, {&Cell::tester, &Cell::printer}},
        {{"--sockets"}, {&Cell::tester_socket, &Cell::printer_socket}},
    };
    for (const auto& c : cases) {
        Cell cell(c.options);
        SCOPED_TRACE(c.options.empty() ? "ptys" : "sockets");
        // A peer still connected does not hold the cell up.
        const UniqueFd peer = c.options.empty() ? UniqueFd() : connect_socket((cell.*c.paths[0])());
        EXPECT_EQ(cell.stop(), 0);
        for (const auto path : c.paths) EXPECT_FALSE(fs::exists(fs::symlink_status((cell.*path)()))) << (cell.*path)();
    }
}

// ---------------------------------------------------------------------------------------------
// GPIO lines

std::string gpio_show(const Cell& cell) {
    std::string out;
    EXPECT_EQ(cell.run_gpio({"show"}, &out), 0);
    return out;
}

TEST(CellSimGpio, SetPulseAndShowDriveTheLineFiles) {
    Cell cell;
    const fs::path lines = cell.gpio();
    EXPECT_EQ(gpio_show(cell), "23 0\n24 0\n");  // the inputs start low

    EXPECT_EQ(cell.run_gpio({"set", "23", "1"}), 0);
    EXPECT_EQ(gpio_folder::read_level(lines, 23), true);
    ASSERT_TRUE(gpio_folder::write_level(lines, 10, true));  // an output the station drives
    EXPECT_EQ(gpio_show(cell), "10 1\n23 1\n24 0\n");

    int pulse_status = -1;
    std::thread pulse([&] { pulse_status = cell.run_gpio({"pulse", "24", "400"}); });
    // The line is high for the 400 ms of the pulse, once cell-sim has started (which takes seconds
    // on a loaded machine or under emulation).
    EXPECT_TRUE(wait_for([&] { return gpio_folder::read_level(lines, 24) == true; }));
    pulse.join();
    EXPECT_EQ(pulse_status, 0);
    EXPECT_EQ(gpio_folder::read_level(lines, 24), false);

    for (const auto& bad : std::vector<std::vector<std::string>>{{"set", "23", "2"}, {"set", "x", "1"}, {"pulse", "23", "-1"}, {"blink"}})
        EXPECT_NE(cell.run_gpio(bad), 0);
}

TEST(CellSimGpio, ReadersNeverSeeAPartialFile) {
    const cell_sim::TempDir tmp;
    const fs::path& dir = tmp.path();
    EXPECT_FALSE(gpio_folder::read_level(dir, 5).has_value());  // no such line yet
    write_file(dir / "6", "high");
    EXPECT_EQ(gpio_folder::read_level(dir, 6).error(), "unexpected content in " + (dir / "6").string() +
                                                                " (expected \"0\" or \"1\")");

    ASSERT_TRUE(gpio_folder::write_level(dir, 5, false));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) (void)gpio_folder::write_level(dir, 5, i % 2 == 0);
        done = true;
    });
    int failures = 0;
    while (!done)
        if (!gpio_folder::read_level(dir, 5)) ++failures;
    writer.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
