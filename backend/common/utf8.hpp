#pragma once
// Text that leaves the station (answers, output lines) is always valid UTF-8.
#include <string>
#include <string_view>

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
