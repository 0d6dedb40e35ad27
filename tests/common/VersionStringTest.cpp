/*
 * Checks the handling of four-field version strings: which texts count as valid, how two of them
 * are ordered, and what the comparison logs to stderr on the way. The log is captured around
 * single calls, because the number of lines shows how many fields were looked at before the order
 * was settled.
 */
#include <gtest/gtest.h>

#include "Common/VersionString.h"

namespace {

struct ValidityCase {
    std::optional<std::string> text;
    bool valid;
};

TEST(VersionString, Validity) {
    // Validity depends on three dots and on what stands between them: nothing, digits or a minus
    // sign may, but a space, a plus sign, a letter or a trailing newline may not.
    const ValidityCase cases[] = {
        {"1.0.0.0", true},     {"2.10.3.125", true}, {"1..0.0", true},    {"1.0.0.-1", true},   {"...", true},
        {std::nullopt, false}, {"", false},          {"1.0.0", false},    {"1.0.0.0.0", false}, {"1.0.0.a", false},
        {"1.0.0.0\n", false},  {" 1.0.0.0", false},  {"1.0 .0.0", false}, {"1.0.0.+1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidVersionString(c.text), c.valid) << c.text.value_or("(nothing)");
    }
}

struct CompareCase {
    const char* first;
    const char* second;
    int expected;
    int logLines;
};

TEST(VersionString, ComparesFieldsAsNumbersAndLogsEachLook) {
    const CompareCase cases[] = {
        {"1.2.0.0", "1.10.0.0", -1, 2}, {"2.0.0.0", "1.9.9.9", 1, 1},   {"1.0.0.0", "1.0.0.0", 0, 4},
        {"1.0.0.0", "1.0.0.00", 0, 4},  {"1..0.0", "1.0.0.0", 0, 4},     // an empty field counts 0
        {"1.0.0.-3", "1.0.0.0", -1, 4}, {"1.0.0.1-2", "1.0.0.1", 0, 4},  // digits after the number are ignored
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int result = CompareVersionString(c.first, c.second);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected) << c.first << " vs " << c.second;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logLines) << log;
    }
}

TEST(VersionString, FirstLogLineShowsBothValues) {
    testing::internal::CaptureStderr();
    CompareVersionString("2.0.0.0", "1.9.9.9");
    // The bracket before the values and the newline after them pin the match to the whole tail of
    // the line.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("] 2 : 1\n"), std::string::npos);
}

TEST(VersionString, NewerVersionInstalled) {
    // The installed version comes first and the one about to be installed second.
    EXPECT_TRUE(CheckNewerVersionInstalled("1.0.0.0", "1.0.0.0"));  // the same counts as installed
    EXPECT_TRUE(CheckNewerVersionInstalled("1.0.1.0", "1.0.0.9"));
    EXPECT_FALSE(CheckNewerVersionInstalled("1.0.0.5", "1.0.1.0"));
}

TEST(VersionString, NewerVersionInstalledLogsBothVersions) {
    testing::internal::CaptureStderr();
    CheckNewerVersionInstalled("1.0.0.5", "1.0.1.0");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Installed ver: 1.0.0.5"), std::string::npos);
    EXPECT_NE(log.find("Installing ver: 1.0.1.0"), std::string::npos);
}

}  // namespace
