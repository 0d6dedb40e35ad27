/*
 * Checks two small text helpers at their limits: the value of a hexadecimal digit, empty for other
 * characters, and trimming with the default or a given set of characters.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(TextTest, HexDigitValue) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // In ASCII, '/' and ':' enclose the digits, while '@' and '`' stand just before 'A' and 'a',
    // so a range that is one too wide is noticed.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_FALSE(HexDigitValue(c).has_value()) << c;
}

TEST(TextTest, TrimmedAtBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {" \t\r\n", ""}, {"a", "a"}, {"\r\n a b \t", "a b"}, {"a\n", "a"}, {"\na", "a"}};
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(Trimmed(text), trimmed) << text;
    // Trimming stops at the line feed, which is not in the given set, so the "\r" before it stays
    // too.
    EXPECT_EQ(Trimmed(" \ta\r\n\t ", " \t"), "a\r\n") << "only the characters given";
}

}  // namespace
