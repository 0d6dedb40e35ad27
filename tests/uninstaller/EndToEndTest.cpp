// The launcher installed by the built installer, then removed by the built
// uninstaller.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Files.h"
#include "tests/installer/InstallerFixture.h"
#include "tests/uninstaller/UninstallerHarness.h"

namespace {

namespace fs = std::filesystem;

class InstallThenUninstallTest : public installertest::InstallerFixture {};

TEST_F(InstallThenUninstallTest, EverythingTheInstallerMadeGoesAndASecondRunAsksToRemoveByHand) {
    installIntoHome();
    const installertest::Installation installed = installertest::ExpectedInstallation(home());
    // Guards the checks after the run: an alias that had never been installed would also count as
    // removed.
    ASSERT_TRUE(fs::is_regular_file(installed.applicationAliasPath));

    const auto run = uninstalltest::RunUninstaller(home(), newAlertFolder("uninstall"), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // The streamed text is evaluated only when the check fails, and then the list has at least one
    // alert for front to return.
    EXPECT_TRUE(run.alerts.empty()) << run.alerts.front();
    for (const std::string& item :
         {installed.applicationAliasPath, installed.uninstallerAliasPath, installed.installRecordPath,
          installed.versionRecordPath, installed.productFolder, installed.vendorFolder}) {
        EXPECT_FALSE(platform::ItemExists(item)) << item;
    }
    EXPECT_TRUE(fs::is_directory(home() + "/Desktop")) << "the user's folders stay";
    EXPECT_TRUE(fs::is_directory(home() + "/Library/Preferences"));

    // The first run took the install record with it, so this one has nothing to go by. It still
    // ends with status 0 and tells the user through an alert. The separate folder keeps the alert
    // files of the two runs apart.
    const auto second = uninstalltest::RunUninstaller(home(), newAlertFolder("again"), "AUTOMATIC");
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    ASSERT_EQ(second.alerts.size(), 1u);
    EXPECT_EQ(uninstalltest::AlertField(second.alerts[0], "message"),
              uninstalltest::MainText("IDS_INFOTEXT_TRYBYHAND"));
}

}  // namespace
