// The installer's instance lock and the setup lock that keeps the launcher away.

#include <filesystem>

#include "tests/installer/InstallerFixture.h"

namespace installertest {
namespace {

constexpr auto kAlertLimit = 20s;
constexpr auto kRunLimit = 30s;

class InstallerLocks : public InstallerFixture {
protected:
    // The launcher built next to the installer, started while an installer works.
    std::optional<int> runBuiltLauncher() {
        RunOptions options;
        options.alertFolder = newAlertFolder("launcher-alerts-" + std::to_string(++launcherRuns_));
        ChildProcess launcher(BuiltLauncherExecutable(), {}, environment(options),
                              workPath("launcher-" + std::to_string(launcherRuns_) + ".txt"));
        return launcher.wait(5s);
    }

private:
    int launcherRuns_ = 0;
};

TEST_F(InstallerLocks, SecondInstanceIsRefusedWhileTheFirstShowsAnAlert) {
    RunOptions waiting;
    waiting.membership = Membership::NotListed;
    waiting.autoAnswer = false;
    const auto first = startInstaller({"setup", home()}, waiting);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << first->output();
    EXPECT_EQ(std::filesystem::status(InstanceLockPath()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    RunOptions second;
    second.alertFolder = newAlertFolder("second-alerts");
    const RunResult refused = runInstaller({"setup", home()}, second);

    EXPECT_EQ(refused.exitStatus, 255) << refused.output;
    ExpectOneAlert(refused.alerts, 2, ExpectedText("InstallerCannotMultipleLaunch"));
    EXPECT_TRUE(std::filesystem::exists(InstanceLockPath())) << "the refused instance deleted the holder's lock";

    AnswerAlert(alertFolder(), 1, 1);
    EXPECT_EQ(first->wait(kRunLimit), 255) << first->output();
    EXPECT_EQ(ReadAlerts(alertFolder()).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath()));
}

TEST_F(InstallerLocks, LeftOverLockFilesAreTakenOverAndRemoved) {
    testsupport::WriteFile(InstanceLockPath(), "");
    testsupport::WriteFile(SetupLockPath(), "");
    const RunResult result = runInstaller({"setup", home()});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(result.alerts.empty());
    EXPECT_TRUE(std::filesystem::exists(ExpectedInstallation(home()).applicationPath));
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath()));
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
}

// A way out of an installing procedure that stops at an alert first.
struct AlertedWayOut {
    const char* name;
    std::vector<std::string> arguments;  // "{home}" stands for the test home
    Membership membership;
    std::string systemVersion;
    bool installFirst;
    bool blockVendorFolder;  // a plain file where the vendor folder belongs
    int exitStatus;
};

std::ostream& operator<<(std::ostream& out, const AlertedWayOut& wayOut) { return out << wayOut.name; }

class SetupLockWaysOut : public InstallerLocks, public ::testing::WithParamInterface<AlertedWayOut> {};

TEST_P(SetupLockWaysOut, LockIsHeldUntilTheProcedureEndsAndTheLauncherStaysAway) {
    const AlertedWayOut& wayOut = GetParam();
    if (wayOut.installFirst) {
        installIntoHome();
    }
    if (wayOut.blockVendorFolder) {
        testsupport::WriteFile(ExpectedInstallation(home()).vendorFolder, "in the way");
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : wayOut.arguments) {
        arguments.push_back(argument == "{home}" ? home() : argument);
    }
    RunOptions options;
    options.membership = wayOut.membership;
    options.systemVersion = wayOut.systemVersion;
    options.autoAnswer = false;
    const auto installer = startInstaller(arguments, options);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << installer->output();

    EXPECT_TRUE(std::filesystem::exists(SetupLockPath()));
    EXPECT_EQ(runBuiltLauncher(), 0) << "the launcher did not refuse to start during the installation";

    AnswerAlert(alertFolder(), 1, 1);
    EXPECT_EQ(installer->wait(kRunLimit), wayOut.exitStatus) << installer->output();
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Installer, SetupLockWaysOut,
    ::testing::Values(
        AlertedWayOut{"NotAnAdministrator", {"setup", "{home}"}, Membership::NotListed, "10.6.8", false, false, 255},
        AlertedWayOut{"SetupOnUnsupportedSystem", {"setup", "{home}"}, Membership::Administrator, "3.9", false,
                      false, 255},
        AlertedWayOut{"UpdateOnUnsupportedSystem", {"-updater"}, Membership::Administrator, "3.9", false, false, 255},
        AlertedWayOut{"AlreadyInstalled", {"setup", "{home}"}, Membership::Administrator, "10.6.8", true, false, 1},
        AlertedWayOut{"UpdateOverSameVersion", {"-updater"}, Membership::Administrator, "10.6.8", true, false, 255},
        AlertedWayOut{"FileInTheWay", {"setup", "{home}"}, Membership::Administrator, "10.6.8", false, true, 255}),
    [](const ::testing::TestParamInfo<AlertedWayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installertest
