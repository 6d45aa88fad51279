// The JSON writers on arbitrary bytes, as one text (as a device reply would carry it) and as any
// JSON value (the bytes read as MessagePack, whose texts need not be UTF-8): json_text, which
// writes the answers, and json_excerpt, which names a value in an error text.
#include <string>
#include <string_view>

#include "bridge/command.hpp"
#include "checks.hpp"

using bridge::Json;

namespace {

// Written JSON is UTF-8 with every control character escaped, and is JSON.
Json check_written(const std::string& written) {
    fuzz::require(fuzz::is_valid_utf8(written), "the writer writes UTF-8", written);
    for (char c : written)
        fuzz::require(static_cast<unsigned char>(c) >= 0x20, "no control character is written raw", written);
    Json read = Json::parse(written, nullptr, /*allow_exceptions=*/false);
    fuzz::require(!read.is_discarded(), "the written text is JSON", written);
    return read;
}

// Whether every text in `value` is UTF-8 already (the strict writer refuses any that is not).
bool all_utf8(const Json& value) {
    try {
        (void)value.dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// The excerpt is the whole text while that is short, else a start of it that ends with "…".
void check_excerpt(const Json& value, const std::string& whole) {
    const std::string excerpt = bridge::json_excerpt(value);
    fuzz::require(fuzz::is_valid_utf8(excerpt), "the excerpt is UTF-8", excerpt);
    if (whole.size() <= 100) return fuzz::require(excerpt == whole, "a short value is named whole", excerpt);
    if (excerpt == whole) return fuzz::require(whole.size() <= 256, "a long value is cut", whole);
    const std::string_view ellipsis = "\u2026";
    fuzz::require(excerpt.ends_with(ellipsis) && excerpt.size() <= 256, "a cut excerpt is short and ends with an ellipsis",
                  excerpt);
    const std::string_view start(excerpt.data(), excerpt.size() - ellipsis.size());
    fuzz::require(whole.starts_with(start) && start.size() < whole.size(), "a cut excerpt is the start of the text",
                  excerpt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string written = bridge::json_text(Json(bytes));
    fuzz::require(check_written(written).get<std::string>() == fuzz::encode_utf8(fuzz::decode_utf8(bytes).text),
                  "a text reads back with each maximal ill-formed subsequence as one U+FFFD", written);
    check_excerpt(Json(bytes), written);

    const Json value = Json::from_msgpack(bytes, /*strict=*/true, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    const std::string value_written = bridge::json_text(value);
    const Json read = check_written(value_written);
    check_excerpt(value, value_written);
    if (all_utf8(value))
        fuzz::require(bridge::json_text(read) == value_written, "a value whose texts are UTF-8 reads back as itself",
                      value_written);
    return 0;
}
