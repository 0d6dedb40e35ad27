/*
 * Runs the operating system support check against a temporary program bundle and a substitute
 * system version, and compares the verdict, the text for the user and the bounds read. The fixture
 * writes the strings table before each test. A test then puts bounds in spec.plist and a version
 * in a second plist that an environment variable points to, and both must be in place before the
 * check is called. Field-by-field version comparison is tested separately, on plain numbers
 * without a bundle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Common/SupportCheck.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

// Keys and values go into the markup unescaped, so entries must not contain & or <. An empty list
// gives a well-formed plist with an empty dict.
std::string PlistWithStrings(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body;
    for (const auto& [key, value] : entries) {
        body += "<key>" + key + "</key><string>" + value + "</string>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// A program bundle with a strings table and, when asked, a support range, and a
// system version put in place through the system-version override.
class SupportCheckTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(resources() + "/en.lproj/Localizable.strings",
                  "\"OsVersionDlgMsg\" = \"Unsupported, need %@\";\n"
                  "\"OsVersionGetError\" = \"No version\";\n");
        // The strings are written under en.lproj alone, so the language has to match for the
        // lookups to find them.
        setenv("LANGUAGE", "en", 1);
    }
    // The environment belongs to the whole process, so an override left behind would reach the
    // next test and name a file of this test's bundle.
    void TearDown() override { unsetenv("CORVANA_SYSTEM_VERSION_PLIST"); }

    std::string resources() const { return bundle_.resources(); }
    void setSpec(const std::vector<std::pair<std::string, std::string>>& bounds) {
        WriteFile(resources() + "/spec.plist", PlistWithStrings(bounds));
    }
    void setSystemVersion(const std::string& version) {
        const std::string path = bundle_.folder() + "/SystemVersion.plist";
        WriteFile(path, PlistWithStrings({{"ProductVersion", version}}));
        setenv("CORVANA_SYSTEM_VERSION_PLIST", path.c_str(), 1);
    }

    testsupport::TestBundle bundle_;
};

struct RangeCase {
    std::vector<std::pair<std::string, std::string>> bounds;
    const char* running;
    bool supported;
    const char* message;  // when not supported
};

TEST_F(SupportCheckTest, RangesAgainstSystemVersions) {
    // A bound limits just the fields it spells out: a maximum of 10.5 admits 10.5.8, while a
    // minimum of 10.4.11 turns away 10.4.10.
    const RangeCase cases[] = {
        {{{"SupportMin", "10.4"}, {"SupportMax", "10.5"}}, "10.5.8", true, ""},
        {{{"SupportMin", "10.4"}, {"SupportMax", "10.5"}},
         "10.6.2",
         false,
         "Unsupported, need \"10.4\"から\"10.5\"まで"},
        {{{"SupportMin", "10.4"}, {"SupportMax", "10.5"}},
         "10.3.9",
         false,
         "Unsupported, need \"10.4\"から\"10.5\"まで"},
        {{{"SupportMin", "10.4.11"}}, "10.4.10", false, "Unsupported, need \"10.4.11\"以降"},
        {{{"SupportMin", "10.4.11"}}, "10.4.11", true, ""},
        {{{"SupportMax", "10.6"}}, "10.6.0", true, ""},
        {{{"SupportMax", "10.6"}}, "10.7", false, "Unsupported, need \"10.6\"まで"},
        {{{"SupportMin", "11"}}, "10.5.8", false, "Unsupported, need \"11.-1\"以降"},
        {{{"SupportMin", "4.0"}}, "6.1.0", true, ""},
        {{{"SupportMin", ""}, {"SupportMax", ""}}, "1.0", true, ""},  // empty bounds count as absent
        {{}, "99.0", true, ""},
    };
    for (const auto& c : cases) {
        // A case without bounds still rewrites the file, with an empty dict, so it does not
        // inherit the bounds of the case before it.
        setSpec(c.bounds);
        setSystemVersion(c.running);
        // Made afresh for each case, so a message from an earlier failure cannot pass for one set
        // by this call.
        std::optional<std::string> message;
        EXPECT_EQ(CheckOSVersion("Localizable", &message), c.supported) << c.running;
        if (c.supported) {
            EXPECT_FALSE(message.has_value()) << c.running;
        } else {
            EXPECT_EQ(message.value_or("(nothing)"), c.message) << c.running;
        }
    }
}

TEST_F(SupportCheckTest, NoSpecResourceOrADamagedOneIsAlwaysSupported) {
    // A version this low would fail a typical minimum, so success shows that no bound was applied.
    setSystemVersion("1.0.0");
    std::optional<std::string> message;
    EXPECT_TRUE(CheckOSVersion("Localizable", &message));
    WriteFile(resources() + "/spec.plist", "<plist><dict><key>SupportMin</key><str");
    EXPECT_TRUE(CheckOSVersion("Localizable", &message));
    EXPECT_FALSE(message.has_value());
}

TEST_F(SupportCheckTest, UnreadableSystemVersionGivesTheErrorText) {
    // With a bound present the answer depends on the running version, which the next lines make
    // unreadable.
    setSpec({{"SupportMin", "4.0"}});
    const std::string damaged = bundle_.folder() + "/Damaged.plist";
    WriteFile(damaged, "not a property list");
    setenv("CORVANA_SYSTEM_VERSION_PLIST", damaged.c_str(), 1);
    std::optional<std::string> message;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckOSVersion("Localizable", &message));
    // The failure is reported twice: a fixed text on stderr, and the bundle's OsVersionGetError
    // string for the caller.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("OSバージョンの取得に失敗しました。"), std::string::npos);
    EXPECT_EQ(message, "No version");
}

TEST_F(SupportCheckTest, BoundFieldsGoOnlyWhereGivenAndPresent) {
    setSpec({{"SupportMin", "10.4"}});
    // 7 occurs in no bound here, so a variable that still holds 7 was not written.
    int major = 7, minor = 7, bugFix = 7, code = 7;
    EXPECT_TRUE(SupportVersionMin(&major, &minor, nullptr, &code));
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(bugFix, 7);
    EXPECT_EQ(code, 7);
    // There is no SupportMax, so the call answers false and major keeps the 10 from the call
    // before.
    EXPECT_FALSE(SupportVersionMax(&major, &minor, &bugFix, &code));
    EXPECT_EQ(major, 10);
}

TEST(CheckVersion, SkipsUnknownFields) {
    EXPECT_EQ(CheckVersion({10, 5, 8, 100508}, {10, 5, -1, -1}), 0);
    EXPECT_EQ(CheckVersion({10, 6, 2, 100602}, {10, 5, -1, -1}), -1);
    EXPECT_EQ(CheckVersion({10, 4, 10, 100410}, {10, 4, 11, -1}), 1);
    EXPECT_EQ(CheckVersionLocal(3, -1), 0);
    EXPECT_EQ(CheckVersionLocal(3, 2), -1);
    EXPECT_EQ(CheckVersionLocal(2, 3), 1);
}

TEST_F(SupportCheckTest, LocalizedStringLookUp) {
    EXPECT_FALSE(localizedString("Localizable", "").has_value());
    EXPECT_EQ(localizedString("Localizable", "OsVersionGetError"), "No version");
    // An unknown key comes back as its own text, while an empty key gives no value.
    EXPECT_EQ(localizedString("Localizable", "NoSuchKey"), "NoSuchKey");
}

}  // namespace
