#pragma once
// How the tester's reply bytes become the reply text, and when collecting them stops.
#include <chrono>
#include <string>
#include <string_view>

namespace tester {

using namespace std::chrono_literals;

// The tester ends a reply after 300 ms of silence; collecting never runs past the first check
// after 2000 ms. Each read waits at most 200 ms and takes at most 256 bytes.
inline constexpr std::chrono::milliseconds reply_silence = 300ms;
inline constexpr std::chrono::milliseconds reply_limit = 2000ms;
inline constexpr std::size_t reply_read_size = 256;

// Whether collecting stops after a read step that did (`got_bytes`) or did not bring bytes.
bool collection_done(bool got_bytes, std::chrono::milliseconds since_start,
                     std::chrono::milliseconds since_last_data);

// Valid UTF-8 without Unicode White_Space characters at either end.
std::string trim_unicode_space(std::string_view text);

// The reply text of the collected bytes: repaired, then trimmed.
std::string reply_text(std::string_view bytes);

}  // namespace tester
