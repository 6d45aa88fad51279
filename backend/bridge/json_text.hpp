#pragma once
// Values written as JSON text: whole for answers, cut short for error texts.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace bridge {

using Json = nlohmann::ordered_json;

// A value as JSON text. Texts from devices may hold bytes that are not UTF-8: they are written as
// U+FFFD instead of ending the writer with an exception.
inline std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An error text names the value a caller sent, which may be of any size or depth. Up to this many
// bytes the excerpt is the value's whole JSON text; a longer one is cut here and ends with "…".
inline constexpr std::size_t excerpt_limit = 200;

// The value's JSON text as json_text writes it, cut after excerpt_limit bytes (never inside a
// character). Written without recursion, so a value nested a million levels deep is named as safely
// as a short one, and a 10 MB text costs no more than a short one.
std::string json_excerpt(const Json& value);

// A command's arguments written as JSON text, or why they do not parse: the parser's reason and byte
// position. The reason quotes the text around the fault, which may be long or not UTF-8: it is cut
// after excerpt_limit bytes (json_text repairs what is not UTF-8 when it is written).
Result<Json> parse_arguments(std::string_view text);

}  // namespace bridge
