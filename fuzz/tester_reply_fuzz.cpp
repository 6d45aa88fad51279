// The tester's reply bytes as reply text: repaired to UTF-8 (as every text that leaves the station
// is), then trimmed of white space.
#include <algorithm>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "common/utf8.hpp"
#include "devices/tester_reply.hpp"

namespace {

// Unicode's White_Space property (PropList.txt).
bool white_space(char32_t c) {
    // The two ranges together with this list make up the property's code points, so the check
    // works on code points, not bytes.
    constexpr char32_t listed[] = {0x20,   0x85,   0xA0,   0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A) || std::ranges::find(listed, c) != std::end(listed);
}

// Trimming works on decoded code points, so a multi-byte space such as U+00A0 (bytes C2 A0) is
// dropped whole.
std::u32string trimmed(std::u32string text) {
    while (!text.empty() && white_space(text.front())) text.erase(0, 1);
    while (!text.empty() && white_space(text.back())) text.pop_back();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The fuzz support's own decoder is the reference here; it counts the ill-formed subsequences
    // it replaces in errors.
    const fuzz::Decoded expected = fuzz::decode_utf8(bytes);

    const std::string repaired = repair_utf8(bytes);
    fuzz::require(fuzz::is_valid_utf8(repaired), "the repaired text is UTF-8", repaired);
    fuzz::require(repaired == fuzz::encode_utf8(expected.text),
                  "each maximal ill-formed subsequence becomes one U+FFFD, the rest stays", repaired);
    // With no ill-formed input, the repair must give back the exact bytes.
    if (expected.errors == 0) fuzz::require(repaired == bytes, "UTF-8 comes through unchanged");

    const std::string reply = tester::reply_text(bytes);
    // The reference is built as decode, trim, then re-encode, so the reply must trim Unicode white
    // space, not just ASCII.
    fuzz::require(reply == fuzz::encode_utf8(trimmed(expected.text)), "the reply is the repaired text trimmed of white space",
                  reply);
    // Trimming must be idempotent: no white space may be left at either end.
    fuzz::require(tester::trim_unicode_space(reply) == reply, "trimming twice changes nothing", reply);
    return 0;
}
