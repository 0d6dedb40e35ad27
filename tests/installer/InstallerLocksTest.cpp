// The installer's instance lock and the setup lock that keeps the launcher away.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/installer/InstallerFixture.h"

namespace installertest {
namespace {

// Runs the built installer and launcher as real processes over the same lock files and checks
// which of them gives way. Where a test needs an installer at work, it turns automatic answers
// off, waits for the first alert, looks at the lock files or starts a second program, and then
// answers or kills the installer. The lock paths depend on the user and not on the test home, so a
// file left there is met by whatever runs next for that user. Launcher runs are judged by exit
// status, alerts and log lines together, since a refused launcher also ends with 0.
constexpr auto kAlertLimit = 20s;
// Bounds the wait after an answer or a kill. When it runs out, wait() returns nothing, which
// equals no exit status, so the test fails instead of hanging.
constexpr auto kRunLimit = 30s;

// What one launcher did. The exit status alone can't tell a refusal from a start on an unsupported
// system, as both end with 0; the single alert makes the difference in started().
struct LauncherRun {
    // Nothing when the launcher still ran at the end of its wait; started() is then false too.
    std::optional<int> exitStatus;
    std::vector<Alert> alerts;
    std::string output;
    // On a system outside its range a launcher that went past the setup lock ends at its own alert.
    bool started() const { return exitStatus == 0 && alerts.size() == 1; }
};

// Counts lines, not occurrences: a line that has the part twice adds one. The tests compare with
// exactly 1, so a message logged twice fails just as a missing one does.
int LinesContaining(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) ++count;
    }
    return count;
}

// The beginning shared by the launcher's messages about the setup lock. It is searched for within
// a line, so text before or after it does no harm, but a changed wording or path does.
std::string SetupLockLogLine(const std::string& rest) { return "setup lock " + SetupLockPath() + " " + rest; }

// Adds launcher runs to the installer fixture. Each run has its own alert folder and output file,
// so its alerts are never counted with those of an installer that is still waiting.
class InstallerLocks : public InstallerFixture {
protected:
    // The launcher built next to the installer, started while an installer works.
    LauncherRun runBuiltLauncher(RunOptions options = {}, const Environment& extra = {}) {
        // The counter is raised here and reused for the output file below: the first run gets
        // launcher-alerts-1 and launcher-1.txt. The options are a copy, so the caller's alert
        // folder stays as it was.
        options.alertFolder = newAlertFolder("launcher-alerts-" + std::to_string(++launcherRuns_));
        Environment variables = environment(options);
        // Applied last, so an extra entry wins over the fixture's; one without a value removes the
        // variable from the launcher's environment.
        for (const auto& [name, value] : extra) variables[name] = value;
        ChildProcess launcher(BuiltLauncherExecutable(), {}, variables,
                              workPath("launcher-" + std::to_string(launcherRuns_) + ".txt"));
        LauncherRun run;
        // Output and alerts are read after this wait, when a launcher that ended has written all
        // of them. One that still runs after five seconds is killed when the object goes at the
        // return.
        run.exitStatus = launcher.wait(5s);
        run.output = launcher.output();
        run.alerts = ReadAlerts(options.alertFolder);
        return run;
    }
    // The unsupported version makes a launcher that gets past the setup lock stop at its own
    // alert, which is what started() looks for. Use this one wherever started() is checked.
    LauncherRun runLauncherOnUnsupportedSystem(const Environment& extra = {}) {
        RunOptions options;
        options.systemVersion = "3.9";
        return runBuiltLauncher(options, extra);
    }
    // The kernel's statistics with the system's start an hour from now.
    std::string statisticsBootingInAnHour() const {
        // A start time in the future makes a lock file written just now older than the system
        // start, without changing the file's own time. If now were second 1000, the file would
        // read "btime 4600".
        const auto inAnHour = std::chrono::system_clock::now() + 1h;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(inAnHour.time_since_epoch()).count();
        testsupport::WriteFile(workPath("stat"), "btime " + std::to_string(seconds) + "\n");
        return workPath("stat");
    }

private:
    // GoogleTest makes a new fixture object for each test, so the numbering begins at 1 again in
    // each.
    int launcherRuns_ = 0;
};

TEST_F(InstallerLocks, SecondInstanceIsRefusedWhileTheFirstShowsAnAlert) {
    RunOptions waiting;
    waiting.membership = Membership::NotListed;
    waiting.autoAnswer = false;
    const auto first = startInstaller({"setup", home()}, waiting);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << first->output();
    // Compared for equality, so the mode must be exactly 0644: one more or one fewer permission
    // bit fails.
    EXPECT_EQ(std::filesystem::status(InstanceLockPath()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    RunOptions second;
    // A folder of its own keeps the refusal's alert out of the first installer's folder, where
    // exactly one alert is expected at the end.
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
    // Both files exist but no process holds them. The installer must go by whether a lock is held
    // and not by whether its file is there.
    testsupport::WriteFile(InstanceLockPath(), "");
    testsupport::WriteFile(SetupLockPath(), "");
    const RunResult result = runInstaller({"setup", home()});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(result.alerts.empty());
    EXPECT_TRUE(std::filesystem::exists(ExpectedInstallation(home()).applicationPath));
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath()));
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
}

TEST_F(InstallerLocks, AKilledInstallersSetupLockIsRemovedByTheNextLauncher) {
    RunOptions waiting;
    waiting.systemVersion = "3.9";
    waiting.autoAnswer = false;
    const auto installer = startInstaller({"setup", home()}, waiting);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << installer->output();
    // The installer is the direct child here, so this is the very id that it has to write into the
    // lock file.
    const std::string pid = std::to_string(installer->pid());
    EXPECT_EQ(testsupport::ReadFile(SetupLockPath()), pid + "\n") << "the installer names itself in the file it holds";

    const LauncherRun whileHeld = runLauncherOnUnsupportedSystem();
    EXPECT_EQ(whileHeld.exitStatus, 0) << whileHeld.output;
    EXPECT_FALSE(whileHeld.started());
    EXPECT_EQ(LinesContaining(whileHeld.output, SetupLockLogLine("is held by a running installation: not starting")), 1)
        << whileHeld.output;

    // SIGKILL can't be caught, so the installer has no chance to remove its lock files and they
    // stay behind with the id of an ended process.
    kill(installer->pid(), SIGKILL);
    // A killed child keeps its process id as a zombie until it is reaped. The next launcher must
    // not start before that, or it could still find the id in use.
    ASSERT_TRUE(installer->endedBySignal(SIGKILL, kRunLimit));
    ASSERT_TRUE(std::filesystem::exists(SetupLockPath()));
    const LauncherRun afterKill = runLauncherOnUnsupportedSystem();
    EXPECT_TRUE(afterKill.started()) << afterKill.output;
    EXPECT_EQ(LinesContaining(afterKill.output, SetupLockLogLine("was left by process " + pid +
                                                                 ", which has ended: removed it, starting")),
              1)
        << afterKill.output;
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
    // The killed installer left its instance lock too; the next installer would take it over.
    std::filesystem::remove(InstanceLockPath());
}

// Where the file system has no unnamed files (strace answers the installer's
// unnamed open in /var/tmp with EOPNOTSUPP), the lock file is made under a name
// of its own beside its place: it still names the installer from its first
// instant, and that name is gone once the lock file has its own.
TEST_F(InstallerLocks, WithoutUnnamedFilesTheLockFileIsMadeUnderANameOfItsOwn) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/strace")) << "needs strace (scripts/packages.sh test)";
    // For a lock file named "x.lock" this gives ".x.lock.aside-"; whatever follows the dash is
    // left open.
    const std::string asidePrefix = "." + std::filesystem::path(SetupLockPath()).filename().string() + ".aside-";
    const auto asides = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/var/tmp")) {
            count += entry.path().filename().string().starts_with(asidePrefix) ? 1 : 0;
        }
        return count;
    };
    RunOptions waiting;
    waiting.systemVersion = "3.9";
    waiting.autoAnswer = false;
    Environment traced = environment(waiting);
    // LeakSanitizer cannot work in a process that strace traces.
    traced["ASAN_OPTIONS"] = traced["ASAN_OPTIONS"].value_or("") + ":detect_leaks=0";
    // The path filter limits the injected error to opens of /var/tmp itself, which is how an
    // unnamed file is asked for. Opening a named file inside the folder still works, so the
    // installer can take its other way. With -f, child processes are traced as well.
    const auto installer = std::make_unique<ChildProcess>(
        "/usr/bin/strace",
        std::vector<std::string>{"-f", "-qq", "-o", "/dev/null", "-P", "/var/tmp", "-e", "trace=openat", "-e",
                                 "inject=openat:error=EOPNOTSUPP", InstallerExecutable(), "setup", home()},
        traced, workPath("strace-installer.txt"));
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << installer->output();

    const std::string record = testsupport::ReadFile(SetupLockPath());
    // The child started here is strace, so its pid() is not the installer's. The id comes from the
    // record instead: "4711\n" gives "4711".
    const std::string pid = record.substr(0, record.find('\n'));
    ASSERT_FALSE(pid.empty()) << "the lock file names no process";
    // Shows that the id belongs to the installer and not to strace. The kernel ends the name with
    // a line break.
    EXPECT_EQ(testsupport::ReadFile("/proc/" + pid + "/comm"), "SetupCorvana\n");
    EXPECT_EQ(asides(), 0) << "the name it was made under is left";
    const LauncherRun whileHeld = runLauncherOnUnsupportedSystem();
    EXPECT_FALSE(whileHeld.started()) << whileHeld.output;

    AnswerAlert(alertFolder(), 1, 1);
    // strace ends with the exit status of the program it traced, so 255 is the installer's own.
    EXPECT_EQ(installer->wait(kRunLimit), 255) << installer->output();
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
    EXPECT_EQ(asides(), 0);
}

TEST_F(InstallerLocks, AnUnheldFileNamingARunningInstallerKeepsTheLauncherAway) {
    RunOptions waiting;
    waiting.autoAnswer = false;
    // Post-setup takes no setup lock; it waits at its question.
    const auto installer = startInstaller({"-post_setup", "0"}, waiting);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << installer->output();
    const std::string pid = std::to_string(installer->pid());
    // Written by the test, so no process holds the file. What can stop the launcher is the id in
    // it, which belongs to an installer that is running.
    testsupport::WriteFile(SetupLockPath(), pid + "\n");

    const LauncherRun run = runLauncherOnUnsupportedSystem();
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_FALSE(run.started());
    EXPECT_TRUE(std::filesystem::exists(SetupLockPath()));
    EXPECT_EQ(LinesContaining(run.output,
                              SetupLockLogLine("names installer process " + pid + ", which still runs: not starting")),
              1)
        << run.output;

    std::filesystem::remove(SetupLockPath());
    AnswerAlert(alertFolder(), 1, 0);
    EXPECT_EQ(installer->wait(kRunLimit), 0) << installer->output();
}

// A setup lock file that nobody holds, made by someone other than a killed installer.
struct LeftOverFile {
    // Also ends the test's name, so it must be unique in the table and made of letters, digits and
    // underscores.
    const char* name;
    bool namesThisTest;  // the test's own process id: a running program that is no installer
    bool bootAfterIt;
    // Also tells what becomes of the file: it must be gone when the launcher starts and still
    // there when it doesn't.
    bool launcherStarts;
    const char* logLine;  // after "setup lock <path> "; {pid} stands for the test's process id
};

// Lets GoogleTest print the case by name in a failure instead of dumping the object's bytes.
std::ostream& operator<<(std::ostream& out, const LeftOverFile& file) { return out << file.name; }

class LeftOverSetupLock : public InstallerLocks, public ::testing::WithParamInterface<LeftOverFile> {};

TEST_P(LeftOverSetupLock, IsRemovedOnlyWhenItCannotBelongToAnInstallation) {
    const LeftOverFile& file = GetParam();
    const std::string pid = std::to_string(getpid());
    // The test's own id is certain to be in use while the launcher looks, and it belongs to a
    // program that is no installer.
    testsupport::WriteFile(SetupLockPath(), file.namesThisTest ? pid + "\n" : "");
    Environment boot;
    if (file.bootAfterIt) boot["CORVANA_PROC_STAT"] = statisticsBootingInAnHour();

    const LauncherRun run = runLauncherOnUnsupportedSystem(boot);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.started(), file.launcherStarts) << run.output;
    EXPECT_EQ(std::filesystem::exists(SetupLockPath()), !file.launcherStarts);
    std::string logLine = file.logLine;
    // Replaces the first "{pid}", five characters long; a second one in the same line would stay
    // as it is.
    if (const auto at = logLine.find("{pid}"); at != std::string::npos) logLine.replace(at, 5, pid);
    EXPECT_EQ(LinesContaining(run.output, SetupLockLogLine(logLine)), 1) << run.output;
    // Removing a file that is already gone is no error, so this also clears up after a failed
    // case.
    std::filesystem::remove(SetupLockPath());
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LeftOverSetupLock,
    ::testing::Values(LeftOverFile{"NamingAnotherProgram", true, false, true,
                                   "names process {pid}, which runs another program: removed it, starting"},
                      LeftOverFile{"WithoutProcessIdSinceBoot", false, false, true,
                                   "names no process, as no installer's file does: removed it, starting"},
                      LeftOverFile{"WithoutProcessIdOlderThanBoot", false, true, true,
                                   "is older than the last system start: removed it, starting"}),
    [](const ::testing::TestParamInfo<LeftOverFile>& info) { return std::string(info.param.name); });

// A way out of an installing procedure that stops at an alert first.
struct AlertedWayOut {
    const char* name;
    std::vector<std::string> arguments;  // "{home}" stands for the test home
    Membership membership;
    std::string systemVersion;
    // Brings about the two alerts that need an existing installation: setup ends with 1 there, the
    // updater with 255.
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
        // With a plain file at that path, the folder of the same name can't be created.
        testsupport::WriteFile(ExpectedInstallation(home()).vendorFolder, "in the way");
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : wayOut.arguments) {
        // The table is built before any test home exists, so the real path is filled in here.
        arguments.push_back(argument == "{home}" ? home() : argument);
    }
    RunOptions options;
    options.membership = wayOut.membership;
    options.systemVersion = wayOut.systemVersion;
    options.autoAnswer = false;
    const auto installer = startInstaller(arguments, options);
    ASSERT_TRUE(WaitForAlert(alertFolder(), 1, kAlertLimit)) << installer->output();

    EXPECT_TRUE(std::filesystem::exists(SetupLockPath()));
    // On the unsupported system a launcher that starts ends with 0 too, so this run uses the
    // default options, where the status has to tell a refusal from a start by itself.
    EXPECT_EQ(runBuiltLauncher().exitStatus, 0) << "the launcher did not refuse to start during the installation";

    AnswerAlert(alertFolder(), 1, 1);
    EXPECT_EQ(installer->wait(kRunLimit), wayOut.exitStatus) << installer->output();
    // Checked after the installer has ended: whichever way out it took, neither lock file may
    // remain.
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath()));
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Installer, SetupLockWaysOut,
    ::testing::Values(
        AlertedWayOut{"NotAnAdministrator", {"setup", "{home}"}, Membership::NotListed, "10.6.8", false, false, 255},
        AlertedWayOut{
            "SetupOnUnsupportedSystem", {"setup", "{home}"}, Membership::Administrator, "3.9", false, false, 255},
        AlertedWayOut{"UpdateOnUnsupportedSystem", {"-updater"}, Membership::Administrator, "3.9", false, false, 255},
        AlertedWayOut{"AlreadyInstalled", {"setup", "{home}"}, Membership::Administrator, "10.6.8", true, false, 1},
        AlertedWayOut{"UpdateOverSameVersion", {"-updater"}, Membership::Administrator, "10.6.8", true, false, 255},
        AlertedWayOut{"FileInTheWay", {"setup", "{home}"}, Membership::Administrator, "10.6.8", false, true, 255}),
    [](const ::testing::TestParamInfo<AlertedWayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installertest
