/*
 * Checks gpio_lines::parse_pin against a table of texts. Only decimal digits are accepted, with
 * leading zeros and at most one leading plus sign, up to 65535. Empty, negative, spaced, hex,
 * fractional or other-byte texts give no number, as does a text that holds a NUL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devices/gpio_lines.hpp"

TEST(GpioPin, PinTextsAreUnsigned16BitDecimalNumbers) {
    const struct {
        std::string text;
        // nullopt means the text must be refused.
        std::optional<std::uint16_t> number;
    } cases[] = {
        {"1", 1},           {"2", 2},          {"0", 0},          {"7", 7},           {"+1", 1},
        {"001", 1},         {"+0006", 6},      {"65535", 65535},  {"065535", 65535},  {"", std::nullopt},
        {"65536", std::nullopt},               {"99999999999999999999", std::nullopt},
        {"a", std::nullopt}, {"1a", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"+", std::nullopt}, {"++1", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt},
        {"0x1", std::nullopt}, {"1.0", std::nullopt}, {"\xd9\xa1", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    // The text is quoted in the failure message, so leading or trailing spaces show.
    for (const auto& c : cases) EXPECT_EQ(gpio_lines::parse_pin(c.text), c.number) << '"' << c.text << '"';
}
