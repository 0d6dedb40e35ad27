/*
 * Runs the static lookups of Utility against a bundle on disk and compares what they return with
 * what the files hold. Before each test the fixture writes an Info.plist with version 2.0, an
 * English strings table and a settings file; a test then rewrites or removes one of them and calls
 * the same function again. The last test leaves the fixture aside and points the main bundle at
 * the built application instead. The environment variables and the main bundle path belong to the
 * whole process, so the version file variable and that path are cleared again after use.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "Corvana/Utility.h"
#include "platform/Bundle.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

// The body goes in as it stands, without escaping, so a caller passes finished key and value
// elements. An empty body gives a well-formed plist with an empty dictionary, which is how a
// missing key is tested.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// A launcher bundle of our own making, so that settings can be edited freely.
class UtilityTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(bundle_.path() + "/Contents/Info.plist",
                  Plist("<key>CFBundleShortVersionString</key><string>2.0</string>"));
        WriteFile(resources() + "/en.lproj/Localizable.strings", "\"CommonTitle\" = \"Corvana\";\n");
        writeSettings("<key>RemoteSupportURL</key><string>http://127.0.0.1:1/a.dmg</string>");
        // Ties the lookup to the one strings table written above, whatever locale the machine runs
        // in.
        setenv("LANGUAGE", "en", 1);
    }
    void TearDown() override { unsetenv("CORVANA_SYSTEM_VERSION_PLIST"); }
    std::string resources() const { return bundle_.resources(); }
    // Replaces the whole file, so keys of an earlier body are gone unless the new body repeats
    // them.
    void writeSettings(const std::string& body) { WriteFile(resources() + "/Settings.plist", Plist(body)); }

    testsupport::TestBundle bundle_{"Corvana"};
};

TEST_F(UtilityTest, SettingsAreReadAfreshAtEachCall) {
    EXPECT_EQ(Utility::pathRemoteSupportURL(), "http://127.0.0.1:1/a.dmg");
    writeSettings(
        "<key>RemoteSupportURL</key><string>http://127.0.0.1:2/b.dmg</string>"
        "<key>Updater</key><string>http://127.0.0.1:2/u_%@.dmg</string>");
    EXPECT_EQ(Utility::pathRemoteSupportURL(), "http://127.0.0.1:2/b.dmg");
    // The %@ comes back unfilled: the function hands out the template as the file has it.
    EXPECT_EQ(Utility::pathUpdater(), "http://127.0.0.1:2/u_%@.dmg");
    EXPECT_FALSE(Utility::pathVersionFile().has_value()) << "a key the file lacks";
    EXPECT_FALSE(Utility::pathCommonKey("").has_value());
}

TEST_F(UtilityTest, MissingDamagedOrWronglyTypedSettingsGiveNothing) {
    const std::vector<std::string> bodies = {
        "",                                                 // no such key
        "<key>VersionFileLocal</key><integer>3</integer>",  // a number where a text belongs
    };
    for (const std::string& body : bodies) {
        writeSettings(body);
        EXPECT_FALSE(Utility::pathVersionFileLocal().has_value()) << body;
    }
    // The text breaks off inside the dictionary, after a key that is asked for next. The name
    // occurs in the file, yet a document that does not parse yields no value.
    WriteFile(resources() + "/Settings.plist", "<plist><dict><key>RemoteSupportURL</key>");
    EXPECT_FALSE(Utility::pathRemoteSupportURL().has_value());
    unlink((resources() + "/Settings.plist").c_str());
    EXPECT_FALSE(Utility::pathRemoteSupportURL().has_value());
    EXPECT_FALSE(Utility::pathUpdater().has_value());
    EXPECT_FALSE(Utility::pathVersionFile().has_value());
    EXPECT_FALSE(Utility::pathVersionFileLocal().has_value());
}

TEST_F(UtilityTest, LocalizedString) {
    EXPECT_FALSE(Utility::localizedString("").has_value());
    EXPECT_FALSE(Utility::localizedString(std::nullopt).has_value());
    EXPECT_EQ(Utility::localizedString("CommonTitle"), "Corvana");
    // A key without a translation comes back as itself, whereas an empty or absent key gives
    // nothing.
    EXPECT_EQ(Utility::localizedString("MissingKey"), "MissingKey");
}

TEST_F(UtilityTest, UserAgentCarriesTheLauncherAndSystemVersions) {
    const std::string versionFile = bundle_.folder() + "/SystemVersion.plist";
    WriteFile(versionFile, Plist("<key>ProductVersion</key><string>10.4.11</string>"));
    setenv("CORVANA_SYSTEM_VERSION_PLIST", versionFile.c_str(), 1);
    // 2.0 comes from the fixture's Info.plist and 10.4.11 from ProductVersion in the named file.
    EXPECT_EQ(Utility::userAgent(), "Halvessa/2.0 MacOSX/10.4.11");

    // The variable still names this file, so the damage gives no agent at all instead of a version
    // from elsewhere.
    WriteFile(versionFile, "damaged");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utility::userAgent().has_value());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("OSバージョンの取得に失敗しました。"), std::string::npos);
}

TEST(UtilityShippedBundle, UserAgentFromTheKernelRelease) {
    unsetenv("CORVANA_SYSTEM_VERSION_PLIST");
    platform::Bundle::SetMainBundlePathForTesting(testsupport::DistDir() + "/Corvana.app");
    const std::optional<std::string> agent = Utility::userAgent();
    // Reset before the first assertion, because a failing ASSERT returns at once and would leave
    // the override to later tests.
    platform::Bundle::SetMainBundlePathForTesting(std::nullopt);
    ASSERT_TRUE(agent.has_value());
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix
    // check. The system version after the prefix differs between machines and is left open.
    EXPECT_EQ(agent->rfind("Halvessa/" CORVANA_TEST_PRODUCT_VERSION " MacOSX/", 0), 0u) << *agent;
}

}  // namespace
