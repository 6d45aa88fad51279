#include "users/password_hash.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "common/hex.hpp"

namespace password_hash {

namespace {

// Argon2id with 19 MiB and two passes: the interactive level of current guidance for a login that
// runs while the window waits, on a small ARM board without the vector code of x86. The secret
// salt, kept outside the database, is what stops guessing from a copy of the database alone.
constexpr unsigned long long kPasses = 2;
constexpr std::size_t kMemoryBytes = 19456 * 1024;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSaltHexDigits = 2 * crypto_pwhash_SALTBYTES;  // 32

bool valid_salt(std::string_view salt_hex) { return salt_hex.size() == kSaltHexDigits && is_hex(salt_hex); }

}  // namespace

Result<std::string> hash_with_salt(std::string_view password, std::string_view salt_hex) {
    if (!valid_salt(salt_hex)) return fail("The password salt is not 32 hex digits");
    if (sodium_init() < 0) return fail("Cannot hash the password: libsodium cannot start");

    std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{};
    sodium_hex2bin(salt.data(), salt.size(), salt_hex.data(), salt_hex.size(), nullptr, nullptr, nullptr);
    std::array<unsigned char, kHashBytes> hash{};
    if (crypto_pwhash(hash.data(), hash.size(), password.data(), password.size(), salt.data(), kPasses, kMemoryBytes,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("Cannot hash the password: not enough memory");
    return std::string(kPrefix) + to_hex(hash.data(), hash.size());
}

Result<std::string> hash_password(const StationSettings& settings, std::string_view password) {
    auto file = settings.file();
    if (!file) return fail(file.error());
    auto salt = file->get("security", "password_salt");
    if (!salt || salt->empty())
        return fail("No password salt is set: add password_salt= with 32 hex digits to the [security] section of " +
                    file->path());
    if (!valid_salt(*salt)) return fail("The password salt in " + file->path() + " is not 32 hex digits");
    return hash_with_salt(password, *salt);
}

bool is_password_hash(std::string_view stored) {
    if (!stored.starts_with(kPrefix)) return false;
    std::string_view digits = stored.substr(kPrefix.size());
    return digits.size() == 2 * kHashBytes && is_hex(digits);
}

}  // namespace password_hash
