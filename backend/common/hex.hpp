#pragma once
// Bytes written as hexadecimal digits: report keys, password hashes and salts, generated passwords.
#include <cstddef>
#include <string>
#include <string_view>

// `size` bytes as 2 × size lower-case hexadecimal digits.
std::string to_hex(const unsigned char* bytes, std::size_t size);

// `bytes` random bytes from the kernel (libsodium's source), as hexadecimal digits.
std::string random_hex(std::size_t bytes);

// True when every character of `text` is a hexadecimal digit.
bool is_hex(std::string_view text);
