// The JSON writer of the answers (bridge::json_text) on arbitrary bytes: as one text, as a device
// reply would carry it, and as any JSON value (the bytes read as MessagePack, whose texts need
// not be UTF-8).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string written = bridge::json_text(Json(bytes));
    fuzz::require(check_written(written).get<std::string>() == fuzz::encode_utf8(fuzz::decode_utf8(bytes).text),
                  "a text reads back with each maximal ill-formed subsequence as one U+FFFD", written);

    const Json value = Json::from_msgpack(bytes, /*strict=*/true, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    const std::string value_written = bridge::json_text(value);
    const Json read = check_written(value_written);
    if (all_utf8(value))
        fuzz::require(bridge::json_text(read) == value_written, "a value whose texts are UTF-8 reads back as itself",
                      value_written);
    return 0;
}
