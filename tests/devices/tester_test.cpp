// The tester's command protocol over a real pseudo-terminal, with a peer thread playing the tester
// with chosen byte timings. Timing bounds are loose: they check the collection rules, not speed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "devices/tester.hpp"
#include "pty_peer.hpp"
#include "support/cell_sim.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed whole milliseconds on the steady clock, for the loose timing bounds.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A path that cannot exist, and the strerror text its failed open must carry.
const std::string missing = "/dev/no-such-tester";
const std::string no_such_file = std::strerror(ENOENT);

}  // namespace

// The peer reads the command and then says nothing. The reply is empty, but the "Full Data" line
// is still printed with nothing after the colon. The 350 ms floor shows both read timeouts were
// waited out, and the 1.5 s ceiling shows nothing hangs.
TEST(TesterExchange, SilentTesterGivesAnEmptyReplyAfterTwoReadTimeouts) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) { p.read_line(); });
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    auto reply = tester::write_and_read(peer.path(), ":KEY TEST\r\n");
    const auto took = since(start);
    const std::string printed = testing::internal::GetCapturedStdout();
    peer.finish();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "");
    EXPECT_EQ(printed, "Full Data read from port: \n");
    EXPECT_EQ(peer.received(), ":KEY TEST\r\n");
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 1500ms);
}

// The gpio polls print from worker threads all through a test cycle; no line of theirs may land
// inside the reply line. A thread prints as fast as it can around the moment the reply is printed.
TEST(TesterExchange, ReplyLineStaysWholeWhileOtherThreadsPrint) {
    // Ten rounds are counted together, so an interleaving that happens only sometimes still fails
    // the test. A round adds to the count for each captured line that is neither the whole reply
    // nor a whole "pin 1", and once more unless the reply line appears exactly once.
    int broken = 0;
    for (int round = 0; round < 10; ++round) {
        PtyPeer peer;
        std::atomic<bool> printing = false, done = false;
        peer.play([&](PtyPeer& p) {
            p.read_line();
            p.send("PASS\r\n");
            std::this_thread::sleep_for(330ms);  // the reply line comes after 400 ms of silence
            printing = true;
        });
        // Spins on the atomics and writes whole 6-byte lines, so any broken line in the capture
        // can only come from interleaving with the reply print.
        std::thread other([&] {
            while (!done)
                if (printing) std::fwrite("pin 1\n", 1, 6, stdout);
        });
        testing::internal::CaptureStdout();
        auto reply = tester::write_and_read(peer.path(), ":KEY TEST\r\n");
        // A few more milliseconds of printing after the exchange returns, so the reply line has
        // competing output on both sides.
        std::this_thread::sleep_for(5ms);
        done = true;
        other.join();
        // Flushed before the capture is taken, so buffered "pin 1" lines land in it whole rather
        // than cut off at its end.
        std::fflush(stdout);
        std::istringstream printed(testing::internal::GetCapturedStdout());
        peer.finish();
        ASSERT_EQ(reply, "PASS");
        int reply_lines = 0;
        for (std::string line; std::getline(printed, line);) {
            if (line == "Full Data read from port: PASS") ++reply_lines;
            else if (line != "pin 1") ++broken;
        }
        if (reply_lines != 1) ++broken;
    }
    EXPECT_EQ(broken, 0);
}

// Gaps of 150 and 250 ms stay inside the silence window, so the three chunks are joined. The two
// leading spaces and the final CR LF are trimmed, and the 600 ms pause ends collection before
// "late".
TEST(TesterExchange, ChunksWithShortGapsAreCollectedWhole) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) {
        p.read_line();
        p.send("  TestItem:");
        std::this_thread::sleep_for(150ms);
        p.send("10 ");
        std::this_thread::sleep_for(250ms);
        p.send("PASS\r\n");
        std::this_thread::sleep_for(600ms);  // longer than the silence window: this part is not collected
        p.send("late");
    });
    testing::internal::CaptureStdout();
    auto reply = tester::write_and_read(peer.path(), ":KEY TEST\r\n");
    const std::string printed = testing::internal::GetCapturedStdout();
    peer.finish();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "TestItem:10 PASS");
    EXPECT_EQ(printed, "Full Data read from port: TestItem:10 PASS\n");
}

// A byte every 50 ms never leaves enough silence to end the reply, so only the two-second cap
// stops it. Two seconds of sending is about forty bytes, and the 10 to 60 range allows for the
// timing slack; the 3 s ceiling allows for the cap being checked only between reads.
TEST(TesterExchange, EndlessStreamStopsAtTheFirstCheckAfterTwoSeconds) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) {
        p.read_line();
        for (int i = 0; i < 70; ++i) {  // 3.5 s of a byte every 50 ms
            p.send("x");
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto start = Clock::now();
    auto reply = tester::write_and_read(peer.path(), "SAVE:FILE?\r\n");
    const auto took = since(start);
    peer.finish();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_GE(took, 1950ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_GE(reply->size(), 10u);
    EXPECT_LE(reply->size(), 60u);
    EXPECT_EQ(reply->find_first_not_of('x'), std::string::npos);
}

// The leading and trailing CR LF are trimmed, and the bytes that are not valid UTF-8 come out as
// U+FFFD marks of three bytes each.
TEST(TesterExchange, InvalidUtf8BecomesReplacementMarks) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) {
        p.read_line();
        p.send("\r\nOK \xFF\xC0\x80 \xF0\x9F\x98\r\n");
    });
    auto reply = tester::write_and_read(peer.path(), "TEST:RESULT?\r\n");
    peer.finish();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "OK \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST(TesterExchange, BytesSentBeforeTheExchangeAreDiscarded) {
    PtyPeer peer;
    // These bytes sit unread in the station's input before the exchange starts; the exchange must
    // discard them, so only "fresh" comes back.
    peer.send("stale listing\r\n");  // waits unread at the station's end
    std::this_thread::sleep_for(50ms);
    peer.play([](PtyPeer& p) {
        p.read_line();
        p.send("fresh\r\n");
    });
    auto reply = tester::write_and_read(peer.path(), "SAVE:FILE?\r\n");
    peer.finish();
    EXPECT_EQ(reply, "fresh");
}

// The peer sends part of a reply and hangs up. The exchange must fail with EIO under its "Failed
// to read from port" prefix, not return the partial "Test" or wait on.
TEST(TesterExchange, TesterGoingAwayMidReplyEndsWithoutHanging) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) {
        p.read_line();
        p.send("Test");
        std::this_thread::sleep_for(50ms);
        p.hang_up();
    });
    const auto start = Clock::now();
    auto reply = tester::write_and_read(peer.path(), ":KEY TEST\r\n");
    peer.finish();
    EXPECT_LT(since(start), 3000ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), std::string("Failed to read from port: ") + std::strerror(EIO));
}

// All four commands report an open failure with the same text, which quotes the port name.
TEST(TesterExchange, MissingPortFailsWithTheOpenText) {
    const std::string text = "Failed to open port '" + missing + "': " + no_such_file;
    EXPECT_EQ(tester::write_and_read(missing, ":KEY TEST\r\n").error(), text);
    EXPECT_EQ(tester::write_to_port(missing, "KEY EXIT\r\n").error(), text);
    EXPECT_EQ(tester::load_existing_files(missing).error(), text);
    EXPECT_EQ(tester::test_selected_file(missing, "P1").error(), text);
}

// A CR or LF anywhere in the name is refused before the port is used; 200 ms of silence at the
// peer afterwards shows that not even the LOAD line went out.
TEST(TesterSequence, AProgramNameWithALineBreakIsRefusedBeforeAnythingIsSent) {
    PtyPeer peer;
    for (const std::string name : {"P1\r\nCONF:RESET", "P1\n", "\rP1"})
        EXPECT_EQ(tester::test_selected_file(peer.path(), name).error(),
                  "Invalid program name: it must not contain a line break");
    EXPECT_EQ(peer.read_for(200ms), "");
}

// write_to_port writes and returns without reading; the empty line succeeds and adds nothing, so
// the peer sees exactly one line.
TEST(TesterSend, SendsTheLineAndReadsNothing) {
    PtyPeer peer;
    ASSERT_TRUE(tester::write_to_port(peer.path(), "KEY EXIT\r\n"));
    ASSERT_TRUE(tester::write_to_port(peer.path(), ""));
    EXPECT_EQ(peer.read_for(200ms), "KEY EXIT\r\n");
}

// Each send opens, clears the output, writes and closes. The clearing of one opening must not
// discard a line an earlier opening sent that the tester has not read yet.
TEST(TesterSend, BackToBackSendsLoseNoLine) {
    // Two hundred sends with no reader in between; afterwards one 500 ms read must return every
    // line, in order.
    PtyPeer peer;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "LOAD:P-" + std::to_string(i) + "\r\n";
        ASSERT_TRUE(tester::write_to_port(peer.path(), line));
        expected += line;
    }
    EXPECT_EQ(peer.read_for(500ms), expected);
}

// The listing is a single SAVE:FILE? exchange; the reply keeps its inner CR LF and loses only the
// trailing one.
TEST(TesterSequences, ProgramListIsOneExchange) {
    PtyPeer peer;
    peer.play([](PtyPeer& p) {
        p.read_line();
        p.send("P-100\r\nP-200\r\n");
    });
    auto listing = tester::load_existing_files(peer.path());
    peer.finish();
    EXPECT_EQ(listing, "P-100\r\nP-200");
    EXPECT_EQ(peer.received(), "SAVE:FILE?\r\n");
}

TEST(TesterSequences, TestSelectedFileSendsFourLinesAndReadsTheVerdict) {
    // The reply is searched for PASS before FAIL. A lowercase "pass fail" and an empty reply both
    // give the same error, so the match is case-sensitive and an empty reply is not a verdict.
    const std::pair<std::string, Result<std::string>> cases[] = {
        {"RESULT: PASS\r\n", "PASS"},
        {"FAIL then PASS\r\n", "PASS"},  // PASS is tested first
        {"RESULT: FAIL\r\n", "FAIL"},
        {"pass fail\r\n", fail("Unexpected response from device")},
        {"", fail("Unexpected response from device")},
    };
    for (const auto& [answer, verdict] : cases) {
        PtyPeer peer;
        peer.play([&answer](PtyPeer& p) {
            // The peer answers only after all four lines have arrived, so the answer is taken as
            // the reply to TEST:RESULT?.
            for (int line = 0; line < 4; ++line) p.read_line();
            p.send(answer);
        });
        EXPECT_EQ(tester::test_selected_file(peer.path(), "P-100"), verdict) << answer;
        peer.finish();
        EXPECT_EQ(peer.received(),
                  "LOAD:P-100\r\nCONF:SETUPTEST:PCLINKCMD 1KEY TEST\r\nTEST:P-100\r\nTEST:RESULT?\r\n");
    }
}

TEST(TesterSequences, LoadAndTestWaitsASecondBetweenItsExchanges) {
    PtyPeer peer;
    Clock::time_point first_line, second_line;
    // The peer stamps the moment each command line has fully arrived, so the gap between the
    // stamps covers the first reply's silence window plus the pause.
    peer.play([&](PtyPeer& p) {
        p.read_line();
        first_line = Clock::now();
        p.send("loaded\r\n");
        p.read_line();
        second_line = Clock::now();
        p.send("TestItem:01 FAIL\r\n");
    });
    auto replies = tester::load_and_test(peer.path(), ":SAVE:FILELOAD P-100\r\n");
    peer.finish();
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ((*replies)[0], "loaded");
    EXPECT_EQ((*replies)[1], "TestItem:01 FAIL");
    EXPECT_EQ(peer.received(), ":SAVE:FILELOAD P-100\r\n:KEY TEST\r\n");
    // The first reply ends after 300 ms of silence, then the pause of 1000 ms.
    EXPECT_GE(second_line - first_line, 1250ms);
}

// A failed first exchange returns its error at once; under 900 ms shows the one-second pause is
// skipped.
TEST(TesterSequences, LoadAndTestStopsAfterAFailedFirstExchange) {
    const auto start = Clock::now();
    auto replies = tester::load_and_test(missing, "LOAD:P-100\r\n");
    EXPECT_LT(since(start), 900ms);  // no pause of a second
    ASSERT_FALSE(replies);
    EXPECT_EQ(replies.error(), "Failed to open port '" + missing + "': " + no_such_file);
}

TEST(TesterCommands, InitialProcessMessage) {
    EXPECT_EQ(tester::get_initial_process_message(), " Please select the Part Name to begin.");
}

namespace {

// False for a failed result too, so a check built on it fails whether the exchange failed or the
// text is missing.
bool contains(const Result<std::string>& reply, const std::string& part) {
    return reply && reply->find(part) != std::string::npos;
}

}  // namespace

// Runs every command against cell-sim, with the three forced verdicts going to the three tests in
// order, so the last one gives test_selected_file its PASS. The log is polled for up to 2 s
// because cell-sim writes it in its own process.
TEST(SimulatedTester, RunPageExchangesAndSequences) {
    cell_sim::SimulatedCell sim({"--programs", "P-100,P-200", "--test-ms", "300", "--gap-ms", "100"});
    sim.force_verdicts({"PASS", "FAIL", "PASS"});

    auto listing = tester::load_existing_files(sim.tester());
    // value_or(error) shows the reply on success and the error text on failure.
    EXPECT_TRUE(contains(listing, "P-100") && contains(listing, "P-200")) << listing.value_or(listing.error());
    EXPECT_TRUE(tester::write_to_port(sim.tester(), "KEY EXIT\r\n"));
    auto loaded = tester::write_and_read(sim.tester(), ":SAVE:FILELOAD P-100\r\n");
    EXPECT_TRUE(contains(loaded, "FILELOAD OK")) << loaded.value_or(loaded.error());
    auto tested = tester::write_and_read(sim.tester(), ":KEY TEST\r\n");
    EXPECT_TRUE(contains(tested, "TestItem:10")) << tested.value_or(tested.error());

    auto replies = tester::load_and_test(sim.tester(), ":SAVE:FILELOAD P-200\r\n");
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_NE((*replies)[0].find("FILE:P-200"), std::string::npos) << (*replies)[0];
    EXPECT_NE((*replies)[1].find("TestItem:01"), std::string::npos) << (*replies)[1];

    EXPECT_EQ(tester::test_selected_file(sim.tester(), "P-100"), "PASS");

    // cell-sim logs each received line with CR and LF written as literal backslash escapes, one
    // entry per real newline.
    const std::string lines =
        "SAVE:FILE?\\r\\n\n"
        "KEY EXIT\\r\\n\n"
        ":SAVE:FILELOAD P-100\\r\\n\n"
        ":KEY TEST\\r\\n\n"
        ":SAVE:FILELOAD P-200\\r\\n\n"
        ":KEY TEST\\r\\n\n"
        "LOAD:P-100\\r\\n\n"
        "CONF:SETUPTEST:PCLINKCMD 1KEY TEST\\r\\n\n"
        "TEST:P-100\\r\\n\n"
        "TEST:RESULT?\\r\\n\n";
    EXPECT_TRUE(cell_sim::wait_for([&] { return sim.tester_log() == lines; }, 2000ms)) << sim.tester_log();
}

// The first scripted reply is silence, which gives an empty reply after the read timeouts. The
// second checks the timing rules: 250 ms gaps keep the chunks together, and the 700 ms pause
// leaves out "late".
TEST(SimulatedTester, ScriptedTimingsReachTheStationAsTheCollectionRulesSay) {
    cell_sim::SimulatedCell sim({"--programs", "P-100"});
    sim.script_replies({
        "silence",
        R"(30ms "  TestItem:" 250ms "10 \xFF\xC0" 250ms "PASS\r\n" 700ms "late")",
    });

    const auto start = Clock::now();
    EXPECT_EQ(tester::write_and_read(sim.tester(), ":KEY TEST\r\n"), "");
    EXPECT_GE(since(start), 350ms);

    // Gaps below the silence window keep the reply whole; bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(tester::write_and_read(sim.tester(), ":KEY TEST\r\n"), "TestItem:10 \xEF\xBF\xBD\xEF\xBF\xBDPASS");
}
