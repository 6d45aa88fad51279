/*
 * Checks two helpers of the tester's reply handling against tables of cases. reply_text turns raw
 * bytes into text: invalid UTF-8 becomes U+FFFD and white space is trimmed at both ends.
 * collection_done decides when to stop reading a reply. Each failure message names its case.
 */
#include <gtest/gtest.h>

#include "devices/tester_reply.hpp"

using namespace std::chrono_literals;

namespace {

struct Case {
    const char* what;
    std::string bytes;
    std::string reply;
};

// U+FFFD, the replacement mark, as UTF-8 bytes; the expected replies are built from it.
const std::string fffd = "\xEF\xBF\xBD";

}  // namespace

TEST(TesterReply, BytesBecomeRepairedTrimmedText) {
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\r\n\v\f", ""},
        {"line end and leading spaces go", "  TestItem:10 PASS\r\n", "TestItem:10 PASS"},
        {"inner white space stays", "A \r\n B", "A \r\n B"},
        {"non-ASCII white space at both ends", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},
        {"U+200B is no white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"valid multi-byte text", "\xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80", "\xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80" "b", "a" + fffd + "b"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        {"overlong form, each byte", "\xC0\x80", fffd + fffd},
        {"truncated sequence is one mark", "x\xF0\x9F\x98y", "x" + fffd + "y"},
        {"truncated at the end", "ok\xE2\x82", "ok" + fffd},
        {"surrogate, each byte", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"NUL bytes are kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"white space around a mark is trimmed", " \xFF\r\n", fffd},
    };
    // Trimming includes non-ASCII white space such as U+00A0 and U+3000, but leaves U+200B, inner
    // white space and NUL bytes alone. A truncated sequence yields one mark, while an overlong
    // form or a surrogate yields one mark per byte.
    for (const auto& c : cases) EXPECT_EQ(tester::reply_text(c.bytes), c.reply) << c.what;
}

TEST(TesterReply, CollectionStopsAfterSilenceOrAtTheLimit) {
    struct Step {
        bool got_bytes;
        std::chrono::milliseconds since_start, since_last;
        bool done;
    };
    // Each row is an independent call with its own elapsed times, not a sequence. Collection ends
    // once 300 ms pass since the last bytes (299 ms is not done, 300 ms is) or 2000 ms since the
    // start, whether or not bytes just came.
    const Step steps[] = {
        {false, 200ms, 200ms, false},   // first read timeout of a silent tester
        {false, 400ms, 400ms, true},    // second one: 300 ms of silence passed
        {false, 500ms, 299ms, false},
        {false, 500ms, 300ms, true},
        {true, 1999ms, 0ms, false},     // data keeps coming
        {true, 2000ms, 0ms, true},      // the first check after 2000 ms
        {false, 2100ms, 100ms, true},
    };
    for (const auto& s : steps)
        EXPECT_EQ(tester::collection_done(s.got_bytes, s.since_start, s.since_last), s.done)
            << s.got_bytes << " " << s.since_start.count() << " " << s.since_last.count();
}
