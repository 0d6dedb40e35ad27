// The setup, update and post-setup procedures, run through the built installer.

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Plist.h"
#include "tests/installer/InstallerFixture.h"
#include "tests/support/HostilePropertyLists.h"

namespace installertest {
namespace {

namespace fs = std::filesystem;
// Runs the built installer as a separate process with the setup, update and post-setup arguments,
// then checks its exit status, its alerts and what it left in the test's home folder. RunOptions
// shape the world a run sees, such as group membership, system version and answered alerts, and
// ExpectedInstallation gives the paths to look at afterwards. Tests that need an installed product
// call installIntoHome first. Runs that may start the launcher end with stopInstalledLaunchers,
// which proves the start by returning a non-empty list and keeps the process from outliving the
// test.
class InstallerProcedures : public InstallerFixture {};

// A desktop link is an executable desktop entry that starts the bundle's program.
void ExpectLinkTo(const std::string& link, const std::string& target) {
    // symlink_status does not follow links, so a symbolic link to a regular file fails here. The
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << link;
    EXPECT_EQ(access(link.c_str(), X_OK), 0) << link;
    // The program is named after the bundle without its extension: a target ending in /Corvana.app
    // gives /Corvana.app/Contents/MacOS/Corvana.
    const std::string program = target + "/Contents/MacOS/" + fs::path(target).stem().string();
    // The newlines on both sides make the match a whole line: the entry must quote the path and
    // pass no arguments, and Exec cannot be the first line.
    EXPECT_NE(testsupport::ReadFile(link).find("\nExec=\"" + program + "\"\n"), std::string::npos)
        << testsupport::ReadFile(link);
}

TEST_F(InstallerProcedures, SetupInstallsTheLauncherOnceAndThenSaysItIsThere) {
    const RunResult first = runInstaller({"setup", home()});
    EXPECT_EQ(first.exitStatus, 0) << first.output;
    EXPECT_TRUE(first.alerts.empty());

    const Installation installed = ExpectedInstallation(home());
    EXPECT_TRUE(fs::is_directory(installed.vendorFolder));
    EXPECT_TRUE(fs::is_directory(installed.productFolder));
    EXPECT_TRUE(fs::is_regular_file(installed.launcherExecutable));
    EXPECT_TRUE(fs::is_directory(installed.uninstallerPath));
    ExpectLinkTo(installed.applicationAliasPath, installed.applicationPath);
    ExpectLinkTo(installed.uninstallerAliasPath, installed.uninstallerPath);
    const auto record = platform::ReadPropertyListDictionary(installed.installRecordPath);
    // An ASSERT, because the record is dereferenced next.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(platform::StringForKey(*record, "ApplicationPath"), installed.applicationPath);
    EXPECT_EQ(platform::StringForKey(*record, "InstallDir"), installed.productFolder);
    const auto versionRecord = platform::ReadPropertyListDictionary(installed.versionRecordPath);
    ASSERT_TRUE(versionRecord.has_value());
    EXPECT_EQ(platform::StringForKey(*versionRecord, "Version"), CORVANA_TEST_PRODUCT_VERSION);
    EXPECT_TRUE(ProcessesOf(installed.launcherExecutable).empty()) << "setup must not start the launcher";

    // A second alert folder keeps the alerts of the two runs apart, so the count of one below
    // belongs to the second run alone.
    fs::create_directory(workPath("second-alerts"));
    RunOptions again;
    again.alertFolder = workPath("second-alerts");
    const RunResult second = runInstaller({"setup", home()}, again);
    // An existing installation ends with 1, unlike the refusals and failures in the tests below,
    // which end with 255.
    EXPECT_EQ(second.exitStatus, 1) << second.output;
    ExpectOneAlert(second.alerts, 1, ExpectedText("ApplicationIsAlreadyInstalled"));
}

class AdministratorTest : public InstallerFixture, public ::testing::WithParamInterface<Membership> {};

TEST_P(AdministratorTest, OnlyListedMembersOfTheAdministratorsGroupAndTheSuperuserMaySetUp) {
    RunOptions options;
    options.membership = GetParam();
    const RunResult result = runInstaller({"setup", home()}, options);
    // The superuser passes without being listed. A user who has the group only as primary group is
    // refused just like one outside it.
    const bool administrator = GetParam() == Membership::Administrator || GetParam() == Membership::SuperuserNotListed;
    EXPECT_EQ(result.exitStatus, administrator ? 0 : 255) << result.output;
    // Checked in both directions: a refused setup must not even have created the vendor folder.
    EXPECT_EQ(fs::exists(ExpectedInstallation(home()).vendorFolder), administrator);
    if (administrator) {
        EXPECT_TRUE(result.alerts.empty());
    } else {
        ExpectOneAlert(result.alerts, 2, ExpectedText("OnlyAdminUserCanInstall"));
    }
}

INSTANTIATE_TEST_SUITE_P(Setup, AdministratorTest,
                         ::testing::Values(Membership::Administrator, Membership::SuperuserNotListed,
                                           Membership::NotListed, Membership::PrimaryGroupOnly),
                         [](const ::testing::TestParamInfo<Membership>& info) {
                             // The returned text becomes part of the test's name, so each value
                             // needs a distinct one made of letters, digits or underscores.
                             switch (info.param) {
                                 case Membership::Administrator: return "ListedMember";
                                 case Membership::SuperuserNotListed: return "SuperuserNotListed";
                                 case Membership::NotListed: return "NotListed";
                                 case Membership::PrimaryGroupOnly: return "PrimaryGroupOnly";
                             }
                             return "Unknown";
                         });

class UnsupportedSystemTest : public InstallerFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsupportedSystemTest, ShowsTheSupportedRangeAndInstallsNothing) {
    RunOptions options;
    // Just below the 4.0 that the expected message names as the lowest supported version.
    options.systemVersion = "3.9.1";
    const RunResult result = runInstaller({GetParam(), home()}, options);
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    ExpectOneAlert(result.alerts, 2, ExpectedText("OsVersionDlgMsg", "\"4.0\"以降"));
    EXPECT_FALSE(fs::exists(ExpectedInstallation(home()).vendorFolder));
}

INSTANTIATE_TEST_SUITE_P(SetupAndUpdate, UnsupportedSystemTest, ::testing::Values("setup", "-updater"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Converting to std::string compares the characters, not the
                             // pointers. The raw parameter could not serve as a name, since
                             // "-updater" contains a hyphen.
                             return std::string(info.param) == "setup" ? "Setup" : "Update";
                         });

TEST_F(InstallerProcedures, SetupNamesTheFileThatStandsInTheWay) {
    const std::string vendorFolder = ExpectedInstallation(home()).vendorFolder;
    // A regular file takes the vendor folder's path before setup runs, so the folder cannot be
    // created there.
    testsupport::WriteFile(vendorFolder, "not a folder");
    const RunResult result = runInstaller({"setup", home()});
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    ExpectOneAlert(result.alerts, 2, ExpectedText("CreateDirectoryFailedBecauseFileofSameNameExist", vendorFolder));
    // The obstacle must survive: setup reports the file and neither deletes nor replaces it.
    EXPECT_TRUE(fs::is_regular_file(vendorFolder));
}

TEST_F(InstallerProcedures, UpdateOverTheSameVersionFails) {
    installIntoHome();
    const RunResult result = runInstaller({"-updater"});
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    ExpectOneAlert(result.alerts, 2, ExpectedText("UpdateProcessFailed"));
    EXPECT_TRUE(ProcessesOf(ExpectedInstallation(home()).launcherExecutable).empty());
}

// A version record that the property-list library would abort the process on
// is no record: the update installs, and leaves no lock, image copy or volume.
TEST_F(InstallerProcedures, UpdateOverAVersionRecordThatCannotBeReadInstalls) {
    installIntoHome();
    const Installation installed = ExpectedInstallation(home());
    // Replaces the good record that installIntoHome left. With that one in place the same update
    // would end with 255, as in the test above.
    testsupport::WriteFile(installed.versionRecordPath, testsupport::DictionaryWithUtf16KeyHoldingNul());
    RunOptions options;
    options.membership = Membership::SuperuserNotListed;
    options.autoAnswer = false;  // the started launcher's alerts wait: it stays up to be seen
    // The this-> is needed: the new variable is already in scope in its own initializer and would
    // hide the member function.
    Environment environment = this->environment(options);
    // Temporary and runtime folders of this test's own, so that the leftovers counted at the end
    // can only come from this run.
    const std::string temporary = workPath("tmp");
    const std::string runtime = workPath("run");
    fs::create_directory(temporary);
    fs::create_directory(runtime);
    // Sets the mode to exactly 0700, whatever the umask left; a runtime directory must be
    // accessible to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    environment["TMPDIR"] = temporary;
    environment["XDG_RUNTIME_DIR"] = runtime;
    ChildProcess installer(InstallerExecutable(), {"-updater"}, environment, workPath("update-output.txt"));

    EXPECT_EQ(installer.wait(30s), 0) << installer.output();
    // Comes before the ASSERT below, which could otherwise end the test with the launcher still
    // running.
    EXPECT_FALSE(stopInstalledLaunchers(10s).empty()) << "the installed launcher was not started";
    const auto versionRecord = platform::ReadPropertyListDictionary(installed.versionRecordPath);
    ASSERT_TRUE(versionRecord.has_value());
    EXPECT_EQ(platform::StringForKey(*versionRecord, "Version"), CORVANA_TEST_PRODUCT_VERSION);
    // Comparing with an empty list, rather than testing for emptiness, prints the names of the
    // leftovers on failure.
    EXPECT_EQ(testsupport::TemporaryLeftovers(temporary, runtime), std::vector<std::string>{});
}

// Update: no administrator test; the launcher starts, and from minor version 7
// on its folder is shown in the file manager as well.
struct UpdateCase {
    const char* systemVersion;
    bool showsFolder;
};

class UpdateTest : public InstallerFixture, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateTest, InstallsForTheCurrentUserAndStartsTheLauncher) {
    const std::string openedList = workPath("opened.txt");
    const std::string opener = workPath("record-opened.sh");
    // Appends one line per call, so the list shows how often something was opened as well as what.
    // Mode 0755 lets the installer execute it.
    testsupport::WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + openedList + "'\n", 0755);
    RunOptions options;
    options.membership = Membership::SuperuserNotListed;
    options.systemVersion = GetParam().systemVersion;
    options.autoAnswer = false;  // the started launcher's alerts wait: it stays up to be seen
    Environment environment = this->environment(options);
    environment["CORVANA_OPEN_PROGRAM"] = opener;
    ChildProcess installer(InstallerExecutable(), {"-updater"}, environment, workPath("update-output.txt"));

    EXPECT_EQ(installer.wait(30s), 0) << installer.output();
    EXPECT_FALSE(stopInstalledLaunchers(10s).empty()) << "the installed launcher was not started";
    const std::string launcherFolder = fs::path(ExpectedInstallation(home()).applicationPath).parent_path().string();
    // Exactly one line is expected, so opening the folder twice fails too. When nothing is opened
    // the script never creates the list, and reading the absent file must give an empty string.
    EXPECT_EQ(testsupport::ReadFile(openedList), GetParam().showsFolder ? launcherFolder + "\n" : "");
}

// The two versions lie on either side of the boundary: minor version 6 shows no folder, 7 does.
INSTANTIATE_TEST_SUITE_P(Update, UpdateTest, ::testing::Values(UpdateCase{"10.6.8", false}, UpdateCase{"10.7", true}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return info.param.showsFolder ? "FromMinorVersion7" : "BeforeMinorVersion7";
                         });

TEST_F(InstallerProcedures, PostSetupWhileTheLauncherRunsOpensNothing) {
    installIntoHome();
    const Installation installed = ExpectedInstallation(home());
    RunOptions launcherOptions;
    // The running launcher writes its alerts elsewhere, so result.alerts below holds only those of
    // the post-setup run.
    launcherOptions.alertFolder = newAlertFolder("launcher-alerts");
    launcherOptions.autoAnswer = false;
    ChildProcess launcher(installed.launcherExecutable, {}, environment(launcherOptions), workPath("launcher.txt"));
    // Waits until the launcher is visible as a process; otherwise post-setup could look too early
    // and start a second one.
    ASSERT_EQ(WaitForProcessesOf(installed.launcherExecutable, 10s), std::vector<pid_t>{launcher.pid()});
    const std::string cleanupPath = workPath("cleanup.pkg");
    testsupport::WriteFile(cleanupPath, "package");

    const RunResult result = runInstaller({"-post_setup", "1", cleanupPath, home()});

    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(result.alerts.empty());
    // The same single process id shows that the launcher was neither restarted nor joined by
    // another.
    EXPECT_EQ(ProcessesOf(installed.launcherExecutable), std::vector<pid_t>{launcher.pid()});
    // The file named by the third argument is removed by the run even though nothing is opened.
    EXPECT_FALSE(fs::exists(cleanupPath));
}

TEST_F(InstallerProcedures, PostSetupStartsTheRecordedLauncher) {
    installIntoHome();
    const RunResult result = runInstaller({"-post_setup", "1", workPath("absent"), home()});
    // The only post-setup run here expected to end with 1, and the only one that gets a launcher
    // started.
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(result.alerts.empty());
    EXPECT_FALSE(stopInstalledLaunchers(10s).empty()) << "the installed launcher was not started";
}

TEST_F(InstallerProcedures, PostSetupQuestionAnsweredNoOpensNothing) {
    installIntoHome();
    // The answer is laid down beforehand because runInstaller returns only once the installer has
    // ended: alert number 1 gets button 0, which is "いいえ" in the buttons checked below.
    AnswerAlert(alertFolder(), 1, 0);
    RunOptions options;
    options.autoAnswer = false;
    // With "0" as the second argument the run asks before launching; the runs given "1" show no
    // such question.
    const RunResult result = runInstaller({"-post_setup", "0", workPath("absent"), home()}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ExpectOneAlert(result.alerts, 0, ExpectedText("InstallFinishedAndConfirmLaunch"),
                   Buttons{{1, "はい"}, {0, "いいえ"}});
    EXPECT_TRUE(ProcessesOf(ExpectedInstallation(home()).launcherExecutable).empty());
}

TEST_F(InstallerProcedures, PostSetupWaitsThenAsksThePackageInstallerToQuit) {
    const std::string packageInstaller = workPath("Installer");
    // A copy of sleep under the name Installer stands in for the package installer. Its 60 seconds
    // far outlast the run, so it cannot end by itself before the check.
    fs::copy_file("/bin/sleep", packageInstaller);
    fs::permissions(packageInstaller, fs::perms::owner_all);
    ChildProcess running(packageInstaller, {"60"}, {}, workPath("package-installer.txt"));
    const auto started = std::chrono::steady_clock::now();

    const RunResult result = runInstaller({"-post_setup", "1"});

    // Only a lower bound: the run must take at least two seconds, and a slow machine cannot fail
    // this.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Nothing was installed and no home folder was passed, so there is no launcher to start. The
    // alert reports that with an empty text filled in, yet the status stays 0.
    ExpectOneAlert(result.alerts, 2, ExpectedText("ApplicationLaunchFailed", ""));
    // Asking for SIGTERM by name tells a request to quit from a forced kill or a normal exit.
    EXPECT_TRUE(running.endedBySignal(SIGTERM, 5s)) << "the package installer was not asked to quit";
}

}  // namespace
}  // namespace installertest
