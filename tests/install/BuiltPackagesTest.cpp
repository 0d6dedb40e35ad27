// The packages the build makes install as the launcher and the installer expect.

#include <gtest/gtest.h>

#include "Common/UpdateApplication.h"
#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

// Both values are set at compile time, so the record names and the version expected below follow
// the build.
const std::string kPrefix = CORVANA_TEST_VENDOR_PREFIX;
const std::string kVersion = CORVANA_TEST_PRODUCT_VERSION;

TEST_F(InstallTest, BuiltLauncherPackageInstallsWithVersionTracking) {
    // The package is taken from inside the built installer bundle, where the updater test below
    // also expects to find one.
    const std::string archive = testsupport::DistDir() + "/SetupCorvana.app/Contents/Resources/Archive.dmg";
    const InstallOutcome outcome = RunInstall(archive, true, base.path());

    ASSERT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    const std::string installed = base / "Kelvra/Corvana";
    EXPECT_EQ(outcome.applicationPath, installed + "/Corvana.app");
    EXPECT_TRUE(fs::is_regular_file(installed + "/Corvana.app/Contents/MacOS/Corvana"));
    EXPECT_TRUE(fs::is_regular_file(installed + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana"));
    EXPECT_EQ(LinkedBundle(base / "Desktop/Uninstall Corvana.desktop"), installed + "/UninstallCorvana.app");
    const std::string link = ReadFile(base / "Desktop/Corvana.desktop");
    // The newlines on both sides make this match a whole line, so a longer path or a key that
    // merely ends in Icon does not pass.
    EXPECT_NE(link.find("\nIcon=" + installed + "/Corvana.app/Contents/Resources/AppIcon-256.png\n"), std::string::npos)
        << link;
    EXPECT_NE(link.find("\nStartupWMClass=Corvana\n"), std::string::npos) << link;
    const std::string preferences = base / "Library/Preferences/";
    const auto record =
        platform::ReadPropertyListDictionary(preferences + kPrefix + ".remote.app.Corvana.install.plist");
    // The record is dereferenced next, so a missing or unreadable file has to end the test here.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("ApplicationPath"), PlistValue(installed + "/Corvana.app"));
    // Compared as a whole dictionary: an extra key fails too, whereas the install record above is
    // checked for one key only.
    EXPECT_EQ(platform::ReadPropertyListDictionary(preferences + kPrefix + ".remote.app.Corvana.version.plist"),
              (PlistDictionary{{"Version", kVersion}}));
    // Installing the same archive again meets an equal version, which is enough to be turned down;
    // this depends on the first installation having succeeded.
    EXPECT_EQ(RunInstall(archive, true, base.path()).result, InstallResult::SameOrNewerInstalled);
    expectNoLeftovers();
}

TEST_F(InstallTest, BuiltClientPackageInstallsWithoutLinks) {
    const InstallOutcome outcome = RunInstall(testsupport::DistDir() + "/server/VelquinClient.dmg", false, base.path());

    ASSERT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    EXPECT_EQ(outcome.applicationPath, base / "Kelvra/VelquinClient/VelquinClient.app");
    EXPECT_TRUE(fs::is_regular_file(*outcome.applicationPath + "/Contents/MacOS/VelquinClient"));
    // is_empty throws for a missing path, so the Desktop folder has to exist even though no link
    // is put in it.
    EXPECT_TRUE(fs::is_empty(base / "Desktop"));
    // The install record is expected even though this installation passes false for version
    // tracking.
    EXPECT_TRUE(fs::exists(base / ("Library/Preferences/" + kPrefix + ".remote.app.VelquinClient.install.plist")));
    expectNoLeftovers();
}

TEST_F(InstallTest, BuiltUpdaterImageHandsOverTheInstallerWithItsPackage) {
    // The comparison is exact, so a newline at the end of the version file would fail. The same
    // version also forms the image's file name below.
    EXPECT_EQ(ReadFile(testsupport::DistDir() + "/server/CorvanaVersion.txt"), kVersion);
    std::optional<std::string> installerPath;
    ASSERT_EQ(UpdateApplication(testsupport::DistDir() + "/server/CorvanaUpdater_" + kVersion + ".dmg", &installerPath),
              0);
    // An optional without a value never equals a string, so this also fails when no path was
    // handed back. The expected place is in the sandbox's temporary folder, not on a mounted
    // volume.
    EXPECT_EQ(installerPath, sandbox.temporaryFolder() + "/Corvana/SetupCorvana.app");
    EXPECT_TRUE(fs::is_regular_file(*installerPath + "/Contents/MacOS/SetupCorvana"));
    EXPECT_TRUE(fs::is_regular_file(*installerPath + "/Contents/Resources/Archive.dmg"));
    EXPECT_TRUE(fs::is_regular_file(*installerPath + "/Contents/Resources/install_settings.plist"));
    EXPECT_TRUE(fs::is_regular_file(*installerPath + "/Contents/Helpers/corvana-diskimage"));
}

}  // namespace
}  // namespace installtest
