#include "common/hex.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <vector>

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    std::string hex(2 * size + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string random_hex(std::size_t bytes) {
    // libsodium's random source sets itself up at its first use (the kernel's getrandom).
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return to_hex(raw.data(), raw.size());
}

bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}
