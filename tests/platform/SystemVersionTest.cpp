/*
 * Checks where CurrentSystemVersion takes its answer from and how it splits the text. A property
 * list named by an environment variable decides alone: if it is unusable there is no version, and
 * no other source is tried. Without the variable and without the system's own version file, the
 * release text from uname counts. The variable is state of the whole process, so each test sets it
 * through a ScopedEnvironment object before the call.
 */
#include "platform/SystemVersion.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/Plist.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::ScopedEnvironment;

// The code packs the three parts into one number, two decimal digits each for the last two:
// 10.4.11 gives 10 * 10000 + 4 * 100 + 11 = 100411.
struct VersionCase {
    std::string productVersion;
    int major, minor, bugFix, code;
};

class SystemVersionFromPlist : public testing::TestWithParam<VersionCase> {};

TEST_P(SystemVersionFromPlist, ReadsProductVersion) {
    const VersionCase& c = GetParam();
    testsupport::TemporaryFolder folder;
    const std::string path = folder / "SystemVersion.plist";
    ASSERT_TRUE(
        WritePropertyListAtomically(path, PlistValue(PlistDictionary{{"ProductVersion", PlistValue(c.productVersion)},
                                                                     {"ProductName", PlistValue("Mac OS X")}})));
    // Declared after the folder and so destroyed before it: the variable's scope ends while the
    // file still exists.
    ScopedEnvironment named("CORVANA_SYSTEM_VERSION_PLIST", path);
    const auto version = CurrentSystemVersion();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->bugFix, c.bugFix);
    EXPECT_EQ(version->code, c.code);
}

// Missing parts count as 0, a fourth part is ignored, and reading stops at the "-" of a text
// shaped like a kernel release.
INSTANTIATE_TEST_SUITE_P(Table, SystemVersionFromPlist,
                         testing::Values(VersionCase{"10.4.11", 10, 4, 11, 100411},
                                         VersionCase{"10.5", 10, 5, 0, 100500},
                                         VersionCase{"10.6.2.1", 10, 6, 2, 100602}, VersionCase{"11", 11, 0, 0, 110000},
                                         VersionCase{"6.1.0-18-amd64", 6, 1, 0, 60100}));

TEST(SystemVersionTest, ANamedFileThatCannotBeReadGivesNothing) {
    testsupport::TemporaryFolder folder;
    // Each file fails at a later step than the one before: parsing, finding the key, the value's
    // type, the text's form, and the range. In the last, 99999999 * 100 alone is 9999999900, far
    // beyond 2147483647, the largest 32-bit int.
    const std::vector<std::pair<std::string, std::string>> files{
        {"damaged", "<plist><dict><key>ProductVersion</key>"},
        {"no-key", SerializePropertyListXml(PlistValue(PlistDictionary{{"ProductName", PlistValue("x")}}))},
        {"not-text", SerializePropertyListXml(PlistValue(PlistDictionary{{"ProductVersion", PlistValue(10)}}))},
        {"not-a-version", SerializePropertyListXml(PlistValue(PlistDictionary{{"ProductVersion", PlistValue("X")}}))},
        {"code-too-large",
         SerializePropertyListXml(PlistValue(PlistDictionary{{"ProductVersion", PlistValue("10.99999999")}}))},
    };
    for (const auto& [name, contents] : files) {
        testsupport::WriteFile(folder / name, contents);
        ScopedEnvironment named("CORVANA_SYSTEM_VERSION_PLIST", folder / name);
        EXPECT_FALSE(CurrentSystemVersion().has_value()) << name;
    }
    ScopedEnvironment named("CORVANA_SYSTEM_VERSION_PLIST", folder / "missing");
    EXPECT_FALSE(CurrentSystemVersion().has_value());
}

TEST(SystemVersionTest, WithoutAVersionFileTheKernelReleaseCounts) {
    // A precondition on the machine: where this file exists, the test could not show that the
    // kernel release is used.
    ASSERT_FALSE(ItemExists("/System/Library/CoreServices/SystemVersion.plist"));
    ScopedEnvironment unset("CORVANA_SYSTEM_VERSION_PLIST", nullptr);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const auto version = CurrentSystemVersion();
    ASSERT_TRUE(version.has_value()) << names.release;
    // atoi stops at the first character that is no digit, so "6.1.0-18-amd64" gives 6.
    EXPECT_EQ(version->major, std::atoi(names.release));
    EXPECT_EQ(version->code, version->major * 10000 + version->minor * 100 + version->bugFix);
    // Puts the parts together again, as in "6.1.0", and expects the release to begin with them.
    // This needs a kernel release with three numeric parts, without leading zeros.
    const std::string expectedStart =
        std::to_string(version->major) + "." + std::to_string(version->minor) + "." + std::to_string(version->bugFix);
    EXPECT_TRUE(std::string(names.release).starts_with(expectedStart)) << names.release;
}

}  // namespace
