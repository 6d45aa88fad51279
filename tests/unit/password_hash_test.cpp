// The stored form of passwords, and the salt from the settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "users/password_hash.hpp"

using password_hash::hash_with_salt;

namespace {

// A well-formed salt: exactly 32 hex digits.
const std::string kSalt = "00112233445566778899aabbccddeeff";

}  // namespace

// Every stored password depends on this value: a change of algorithm, parameters or encoding
// would lock every user out, so it is pinned.
TEST(PasswordHash, IsStableAcrossReleases) {
    auto hash = hash_with_salt("red apple", kSalt);
    ASSERT_TRUE(hash) << hash.error();
    // The expected value has the algorithm, version and cost parameters, then a single
    // 64-hex-digit segment; the salt text itself does not appear in it.
    EXPECT_EQ(*hash, "$argon2id$v=19$m=19456,t=2,p=1$eb3b21bf8a08b78f7b5c6d6e4eff4b455772dbdc719676ee8efa271d5d471201");
}

TEST(PasswordHash, DependsOnPasswordAndSaltAndHidesThePassword) {
    const std::string hash = hash_with_salt("red apple", kSalt).value();
    EXPECT_EQ(hash_with_salt("red apple", kSalt).value(), hash);
    EXPECT_TRUE(password_hash::is_password_hash(hash));
    EXPECT_EQ(hash.find("red apple"), std::string::npos);
    // A change of case, a trailing space or a single salt digit each gives a different hash.
    EXPECT_NE(hash_with_salt("Red apple", kSalt).value(), hash);
    EXPECT_NE(hash_with_salt("red apple ", kSalt).value(), hash);
    EXPECT_NE(hash_with_salt("red apple", "00112233445566778899aabbccddeefe").value(), hash);
    // The embedded NUL makes this a three-byte password, and it must hash differently from "a". So
    // the whole length is hashed, not just the text up to the first NUL.
    EXPECT_NE(hash_with_salt(std::string("a\0b", 3), kSalt).value(), hash_with_salt("a", kSalt).value());
    // An empty password still yields a well-formed stored hash.
    EXPECT_TRUE(password_hash::is_password_hash(hash_with_salt("", kSalt).value()));
}

TEST(PasswordHash, RefusesMalformedSalts) {
    // These salts are empty, 33 digits, 31 digits, 32 characters with a non-hex g, and 32
    // characters with a space. All get the same message, which does not name a file.
    for (const std::string salt : {"", "0011223344556677889900aabbccddeef", "00112233445566778899aabbccddeef",
                                   "00112233445566778899aabbccddeefg", "00112233445566778899aabbccddee f"}) {
        auto hash = hash_with_salt("red apple", salt);
        ASSERT_FALSE(hash) << salt;
        EXPECT_EQ(hash.error(), "The password salt is not 32 hex digits");
    }
}

TEST(PasswordHash, TellsStoredHashesFromPasswordsInTheClear) {
    const std::string hash = hash_with_salt("red apple", kSalt).value();
    // A bare prefix, or one followed by too short a digest, is not a stored hash.
    for (const std::string text : {"red apple", "", "$argon2id$v=19$m=19456,t=2,p=1$", "$argon2id$v=19$m=19456,t=2,p=1$abc"})
        EXPECT_FALSE(password_hash::is_password_hash(text)) << text;
    // Neither is a real hash with one extra digit, so the digest length must match exactly.
    EXPECT_FALSE(password_hash::is_password_hash(hash + "0"));
}

// hash_password reads the salt from the station's settings; a station is made for each case.
TEST(PasswordHash, TakesTheSaltFromTheSettingsFile) {
    char pattern[] = "/tmp/password-hash-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates a fresh folder for each run. The settings
    // file path under it is handed straight to StationSettings.
    const std::filesystem::path home = mkdtemp(pattern);
    const std::filesystem::path file = home / "tavriner_vurovi/station.conf";
    std::filesystem::create_directories(file.parent_path());
    // Truncates on each write, so every case sees only its own text.
    auto write = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };

    write("[security]\npassword_salt=" + kSalt + "\n");
    EXPECT_EQ(password_hash::hash_password(StationSettings({file}), "red apple").value(),
              hash_with_salt("red apple", kSalt).value());

    struct Case {
        std::string text, error;
    };
    // A missing key and an empty value give the same "not set" message. A value of the wrong
    // length or with trailing non-hex characters gives "not 32 hex digits". Both messages name the
    // file.
    const Case cases[] = {
        {"[database]\nuser=x\n",
         "No password salt is set: add password_salt= with 32 hex digits to the [security] section of " + file.string()},
        {"[security]\npassword_salt=\n",
         "No password salt is set: add password_salt= with 32 hex digits to the [security] section of " + file.string()},
        {"[security]\npassword_salt=0011\n", "The password salt in " + file.string() + " is not 32 hex digits"},
        {"[security]\npassword_salt=" + kSalt + "zz\n", "The password salt in " + file.string() + " is not 32 hex digits"},
    };
    for (const Case& c : cases) {
        write(c.text);
        auto hash = password_hash::hash_password(StationSettings({file}), "red apple");
        ASSERT_FALSE(hash) << c.text;
        EXPECT_EQ(hash.error(), c.error);
    }
    std::filesystem::remove_all(home);
}
