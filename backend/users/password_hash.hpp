#pragma once
// How a user's password is kept in sign_up.password: never the password itself, but a
// deterministic Argon2id hash keyed by the station's secret salt, so that a user can still be
// found by `WHERE password = ?` with the hash as the bound value.
//
// Stored form: "$argon2id$v=19$m=19456,t=2,p=1$" followed by 64 lowercase hex digits (32 bytes).
// The prefix names the algorithm and its parameters, so a stored value tells how it was made and
// a value without it is recognisably a password still in the clear.
//
// The salt is the 32 hex digits of password_salt in the [security] section of the settings file;
// it lives only there (not in the database). Nothing here prints a password, a hash or the salt.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/settings_file.hpp"

namespace password_hash {

// The prefix of every stored hash.
inline constexpr std::string_view kPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";

// The stored form of `password` under `salt_hex` (32 hex digits). Fails with a clear text when
// the salt is malformed or the hash cannot be computed (for instance out of memory).
Result<std::string> hash_with_salt(std::string_view password, std::string_view salt_hex);

// The stored form of `password` under the station's salt from its settings. Fails with a clear
// text when the settings file cannot be read or its salt is missing or malformed.
Result<std::string> hash_password(const StationSettings& settings, std::string_view password);

// True when `stored` has the form hash_with_salt makes (a value to leave alone when migrating).
bool is_password_hash(std::string_view stored);

}  // namespace password_hash
