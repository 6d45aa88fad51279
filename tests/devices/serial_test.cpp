// The serial layer and the port commands, over real pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "devices/serial_commands.hpp"
#include "devices/serial_port.hpp"
#include "pty_peer.hpp"
#include "support/test_db.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Expected error texts come from strerror, so they match the system text the port layer reports in
// this C library's own wording.
std::string os_text(int error) { return std::strerror(error); }

// Elapsed whole milliseconds on the steady clock, which wall-clock changes cannot move; every
// timing bound below compares against it.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

// Each profile reopens the same pty, and the settings are read back from the slave end the peer
// holds, so every opening must overwrite the previous profile's speed. Whatever the speed, each
// profile must leave a raw 8N1 line: no flow control, canonical mode, echo, signals, CR-to-NL
// mapping or output processing.
TEST(SerialPort, OpeningSetsTheProfileOnTheLine) {
    PtyPeer peer;
    const std::pair<serial::Profile, speed_t> profiles[] = {
        {serial::tester_check, B9600},      {serial::printer_check, B9600}, {serial::tester_exchange, B115200},
        {serial::tester_send, B115200},     {serial::label_printing, B9600},
    };
    for (const auto& [profile, speed] : profiles) {
        auto port = serial::Port::open(peer.path(), profile);
        ASSERT_TRUE(port) << port.error();
        termios tio{};
        ASSERT_EQ(tcgetattr(peer.held_slave(), &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), speed);
        EXPECT_EQ(cfgetispeed(&tio), speed);
        // Masking size, parity, two-stop-bits and RTS/CTS together and expecting exactly CS8
        // checks 8 data bits and the other three cleared in one comparison.
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
}

TEST(SerialPort, OpenFailuresCarryTheSystemText) {
    const std::pair<std::string, int> cases[] = {
        {"/dev/no-such-serial-port", ENOENT},
        {"/dev/null", ENOTTY},  // not a terminal at all: ENOTTY from the line set-up, not ignored
        {"/tmp", EISDIR},
        {"", ENOENT},
    };
    // The port's error is the bare strerror text with no prefix; the empty name fails like a
    // missing file and a directory fails with EISDIR.
    for (const auto& [name, error] : cases) {
        auto port = serial::Port::open(name, serial::tester_exchange);
        ASSERT_FALSE(port) << name;
        EXPECT_EQ(port.error(), os_text(error)) << name;
    }
}

// The peer drains for a second while the write runs, because 20000 bytes overflow the pty buffer
// and write_all must keep going across partial writes. read_some(3) then returns at most three of
// the five bytes sent, and with data present it does not report a timeout.
TEST(SerialPort, WritesWholeAndReadsWhatArrives) {
    PtyPeer peer;
    auto port = serial::Port::open(peer.path(), serial::tester_send);
    ASSERT_TRUE(port) << port.error();
    const std::string big(20000, 'x');  // more than the pty buffer holds at once
    peer.play([&](PtyPeer& p) {
        p.read_for(1000ms);
        p.send("hello");
    });
    ASSERT_TRUE(port->write_all(big));
    auto chunk = port->read_some(3, 1000ms);
    peer.finish();
    ASSERT_TRUE(chunk) << chunk.error();
    EXPECT_EQ(peer.received(), big);
    EXPECT_EQ(chunk->bytes, "hel");
    EXPECT_FALSE(chunk->timed_out);
    // An empty write succeeds.
    EXPECT_TRUE(port->write_all(""));
}

TEST(SerialPort, ReadTimeoutIsAnOutcomeAndAHangUpIsAFailure) {
    PtyPeer peer;
    auto port = serial::Port::open(peer.path(), serial::tester_exchange);
    ASSERT_TRUE(port) << port.error();

    // A read that sees nothing for its window succeeds with timed_out set and no bytes; the 190 ms
    // floor leaves 10 ms of slack for clock granularity.
    const auto start = Clock::now();
    auto quiet = port->read_some(256, 200ms);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_TRUE(quiet->timed_out);
    EXPECT_TRUE(quiet->bytes.empty());
    EXPECT_GE(since(start), 190ms);

    // Once the peer hangs up, the same read fails with EIO's text instead of timing out again.
    peer.hang_up();
    auto gone = port->read_some(256, 200ms);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), os_text(EIO));
}

TEST(SerialPort, ClearInputDiscardsWaitingBytes) {
    PtyPeer peer;
    auto port = serial::Port::open(peer.path(), serial::tester_exchange);
    ASSERT_TRUE(port) << port.error();
    // The peer's bytes get 50 ms to reach the port's input queue before the flush; a 100 ms read
    // that then times out shows clear_input dropped them.
    peer.send("stale");
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(port->clear_output());
    ASSERT_TRUE(port->clear_input());
    auto chunk = port->read_some(256, 100ms);
    ASSERT_TRUE(chunk) << chunk.error();
    EXPECT_TRUE(chunk->timed_out);
}

TEST(SerialPort, WriteThatCannotFinishFailsInsteadOfHanging) {
    PtyPeer peer;  // never reads
    auto port = serial::Port::open(peer.path(), serial::tester_exchange);
    ASSERT_TRUE(port) << port.error();
    const auto start = Clock::now();
    // A megabyte to a peer that never reads fills the pty buffer, so write_all has to give up with
    // ETIMEDOUT rather than block.
    auto written = port->write_all(std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_text(ETIMEDOUT));
    EXPECT_GE(since(start), 190ms);
    // Reassigning the port closes the stuck one; the 2 s bound from the start covers that close as
    // well.
    port = serial::Port::open(peer.path(), serial::tester_check);  // closing the stuck one must not hang
    EXPECT_LT(since(start), 2000ms);
}

// A USB adapter whose host side stalls keeps its bytes queued for good; this machine has none, so
// a stand-in queue count plays it on a real pseudo-terminal. The wait gives up at its deadline.
namespace {
// Reports 12 bytes queued on every poll, so the wait can end only at its deadline.
Result<int> never_drains(int) { return 12; }
std::atomic<int> polls_until_sent = 0;
// Counts polls in a shared atomic: 7 bytes queued on the first two polls and 0 from the third, so
// the wait must poll at least three times before it succeeds.
Result<int> drains_after_three_polls(int) { return ++polls_until_sent >= 3 ? 0 : 7; }
// A failing queue query, whose error the wait must return instead of waiting on.
Result<int> cannot_tell(int) { return fail(os_text(EIO)); }
}  // namespace

TEST(SerialPort, WaitingForWrittenBytesToLeaveIsBoundedByTheDeadline) {
    PtyPeer peer;
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int fd = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    auto start = Clock::now();
    // The 300 ms deadline must be reached, and the wait must not overshoot it by much (under 1 s).
    auto sent = serial::wait_until_sent(fd, start + 300ms, never_drains);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), os_text(ETIMEDOUT));
    EXPECT_GE(since(start), 300ms);
    EXPECT_LT(since(start), 1000ms);

    EXPECT_TRUE(serial::wait_until_sent(fd, Clock::now() + 2000ms, drains_after_three_polls));
    EXPECT_EQ(serial::wait_until_sent(fd, Clock::now() + 2000ms, cannot_tell).error(), os_text(EIO));
    EXPECT_TRUE(serial::wait_until_sent(fd, Clock::now()));  // a pseudo-terminal queues nothing
    ::close(fd);
}

// Both connection checks return a message naming the port. Afterwards the peer reads nothing for
// 100 ms, showing that a check writes no byte; failures prefix the system text with a
// command-specific phrase.
TEST(SerialCommands, ConnectionChecksOpenAndSendNothing) {
    PtyPeer peer;
    // The name is echoed as passed, not normalised.
    const std::string unusual = "/dev//pts/../pts/" + peer.path().substr(std::string("/dev/pts/").size());
    EXPECT_EQ(serial_ports::connect_tavrin(unusual), "Connected to " + unusual);
    EXPECT_EQ(serial_ports::connect_printer(peer.path()), "Connected to Printer on " + peer.path());
    EXPECT_EQ(peer.read_for(100ms), "");

    EXPECT_EQ(serial_ports::connect_tavrin("/dev/no-such-port").error(), "Failed to connect: " + os_text(ENOENT));
    EXPECT_EQ(serial_ports::connect_printer("/dev/no-such-port").error(),
              "Failed to connect to Printer: " + os_text(ENOENT));
    EXPECT_EQ(serial_ports::connect_tavrin("/dev/null").error(), "Failed to connect: " + os_text(ENOTTY));
}

// Runs against whatever devices this machine has, so it checks only rules on each listed name;
// list_ports joins those names with newlines, or fails with a fixed text when there are none.
TEST(SerialCommands, ListingsShowDevicePortsOnly) {
    auto names = serial_ports::list_serial_ports();
    ASSERT_TRUE(names) << names.error();
    std::string joined;
    for (const auto& name : *names) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_EQ(name.find("/dev/pts/"), std::string::npos) << name;
        EXPECT_NE(name, "/dev/console");
        // Index 8 is the character right after "/dev/tty", so /dev/tty1 is refused while
        // /dev/ttyUSB0 passes.
        EXPECT_FALSE(name.size() > 8 && name.rfind("/dev/tty", 0) == 0 && std::isdigit(name[8])) << name;  // consoles
        joined += (joined.empty() ? "" : "\n") + name;
    }
    auto listed = serial_ports::list_ports();
    if (names->empty()) {
        EXPECT_EQ(listed.error(), "No serial ports found");
    } else {
        EXPECT_EQ(listed.value(), joined);
    }
}

class SavedPorts : public ::testing::Test {
protected:
    // Each test starts from a reset database, so rows inserted by one test cannot reach another.
    void SetUp() override { test_db::reset_database(); }
};

// With no rows, get_saved_ports fails with a fixed text; with two rows, it returns the first one
// inserted.
TEST_F(SavedPorts, FirstRowOrNoSettings) {
    test_db::run("DELETE FROM port_setting");
    EXPECT_EQ(serial_ports::get_saved_ports(test_station().stored_ports).error(), "No port settings found");

    test_db::run("INSERT INTO port_setting (tavrin_port, printer_port) VALUES ('/dev/ttyUSB3', '/dev/ttyACM0')");
    test_db::run("INSERT INTO port_setting (tavrin_port, printer_port) VALUES ('/dev/second', '/dev/row')");
    auto saved = serial_ports::get_saved_ports(test_station().stored_ports);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->tavrin_port, "/dev/ttyUSB3");
    EXPECT_EQ(saved->printer_port, "/dev/ttyACM0");
}
