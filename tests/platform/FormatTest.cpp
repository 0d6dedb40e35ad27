/*
 * Checks how placeholders are filled from a list of arguments that each offer a text and an
 * integer form, first through a table of format strings, then for single arguments and the
 * variadic call.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Format;
using platform::FormatArgument;
using platform::FormatWithArguments;

struct FormatCase {
    std::string format;
    std::string expected;
};

class FormatWithTwoArguments : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatWithTwoArguments, FillsPlaceholders) {
    const std::vector<FormatArgument> arguments{FormatArgument("abc"), FormatArgument(42)};
    EXPECT_EQ(FormatWithArguments(GetParam().format, arguments), GetParam().expected);
}

// The arguments are always "abc" and 42. In "%ld|%lld|%i|%u" the text "abc" reads as 0, then comes
// 42, and the last two find no argument and give nothing. Numbered positions start at 1 and may
// repeat. Forms that are not recognised, such as "%x", "%5d" or "%0$@", stay in the output as
// written.
INSTANTIATE_TEST_SUITE_P(Table, FormatWithTwoArguments,
                         testing::Values(FormatCase{"%@ and %@", "abc and 42"}, FormatCase{"%s-%d", "abc-42"},
                                         FormatCase{"%2$@ before %1$@", "42 before abc"},
                                         FormatCase{"100%% %@", "100% abc"}, FormatCase{"%ld|%lld|%i|%u", "0|42||"},
                                         FormatCase{"%x %n %f %", "%x %n %f %"}, FormatCase{"%@ %@ %@", "abc 42 "},
                                         FormatCase{"%3$@|%0$@", "|%0$@"}, FormatCase{"%5d %-d %.3s", "%5d %-d %.3s"},
                                         FormatCase{"%l@ %ls", "%l@ %ls"}, FormatCase{"", ""},
                                         FormatCase{"plain", "plain"}, FormatCase{"%", "%"},
                                         FormatCase{"%1$d.%1$@", "0.abc"}));

TEST(FormatArgumentTest, TextReadsItsLeadingInteger) {
    EXPECT_EQ(FormatArgument("  -17xyz").integer(), -17);
    EXPECT_EQ(FormatArgument("+8").integer(), 8);
    EXPECT_EQ(FormatArgument("x8").integer(), 0);
    // A number too large for the type is clamped to the nearest limit instead of wrapping round.
    EXPECT_EQ(FormatArgument("99999999999999999999999").integer(), 9223372036854775807LL);
    EXPECT_EQ(FormatArgument("-99999999999999999999999").integer(), -9223372036854775807LL - 1);
    EXPECT_EQ(FormatArgument(static_cast<unsigned long>(7)).description(), "7");
    EXPECT_EQ(FormatArgument(static_cast<const char*>(nullptr)).description(), "(null)");
}

TEST(FormatTest, VariadicFormJapaneseText) {
    EXPECT_EQ(Format("\"%@\"から\"%@\"まで", "10.4", "10.5"), "\"10.4\"から\"10.5\"まで");
    EXPECT_EQ(Format("%d.%d.%d", 10, 4, -1), "10.4.-1");
    // A long may stand where the format says %d, because the argument brings its own type.
    EXPECT_EQ(Format("error:%d", 2L), "error:2");
}

}  // namespace
