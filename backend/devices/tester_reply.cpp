/*
 * Turns the bytes collected from the tester into reply text and decides when collecting stops.
 * reply_text first repairs the bytes into valid UTF-8, then trims Unicode White_Space from both
 * ends, one whole character at a time.
 */
#include "devices/tester_reply.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace tester {
namespace {

// The caller passes one lead byte plus its continuation bytes, and the count picks the branch. For
// example, "\xC3\xA9" gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
char32_t decode(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(sequence[i])); };
    switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

bool collection_done(bool got_bytes, std::chrono::milliseconds since_start,
                     std::chrono::milliseconds since_last_data) {
    // A step without bytes ends collecting once 300 ms have passed since the last data; a step at
    // 250 ms of silence goes on. Steps that bring bytes stop only at the 2000 ms limit.
    if (!got_bytes && since_last_data >= reply_silence) return true;
    return since_start >= reply_limit;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    // Each pass takes a lead byte and the continuation bytes after it, so a multi-byte space such
    // as U+3000 is tested as one character.
    while (begin < text.size()) {
        std::size_t length = 1;
        while (begin + length < text.size() && is_continuation(text[begin + length])) ++length;
        if (!is_white_space(decode(text.substr(begin, length)))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Walks back over continuation bytes to the character's lead byte, never below `begin`, so
        // the already trimmed front is not read again.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        if (!is_white_space(decode(text.substr(start, end - start)))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string reply_text(std::string_view bytes) { return trim_unicode_space(repair_utf8(bytes)); }

}  // namespace tester
