/*
 * Runs the built installer under controlled conditions and collects what it did. runInstaller
 * starts it through startInstaller, waits for its end and gathers exit status, output and alerts
 * into a RunResult. The installer sees user and group databases written for the test, which
 * nss_wrapper puts in place of the system's, so membership can be varied without touching real
 * accounts. SetUp fails while a lock file exists; TearDown checks that none is left and kills
 * launchers still running from the test's home.
 */
#include "tests/installer/InstallerFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace installertest {
namespace {

// The longest that runInstaller waits. After that the exit status stays empty, and the child is
// killed when its ChildProcess is destroyed.
constexpr auto kRunLimit = 30s;
constexpr const char* kNssWrapper = "libnss_wrapper.so";

// GroupLines writes the same number into its sudo line as text, so the two must be changed
// together.
constexpr int kAdministratorsGid = 27;

bool RunsAsNobody(Membership membership) {
    return membership == Membership::NotListed || membership == Membership::PrimaryGroupOnly;
}

// root's home is the test's home, so a lookup in the database leads to the test's folder as well.
// The fourth field is the primary group: nobody has 27 there for PrimaryGroupOnly and 65534
// otherwise.
std::string PasswdLines(const std::string& home, Membership membership) {
    const int nobodysGroup = membership == Membership::PrimaryGroupOnly ? kAdministratorsGid : 65534;
    return "root:x:0:0:root:" + home + ":/bin/sh\n" + "nobody:x:65534:" + std::to_string(nobodysGroup) +
           ":nobody:/nonexistent:/usr/sbin/nologin\n";
}

// Only Administrator adds root to the sudo line. PrimaryGroupOnly gets the same "sudo:x:27:daemon"
// as NotListed, so that its membership shows in the passwd entry alone.
std::string GroupLines(Membership membership) {
    const bool listed = membership == Membership::Administrator;
    return std::string("root:x:0:\n") + "sudo:x:27:" + (listed ? "daemon,root" : "daemon") + "\n" +
           "nogroup:x:65534:\n";
}

// What nobody needs of the test's folders: to read them all and to write alerts.
void OpenToNobody(const std::string& work, const std::string& alerts) {
    namespace fs = std::filesystem;
    fs::permissions(work, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // Without perm_options::add this replaces the whole mode, unlike the line above, which keeps
    // the bits already set.
    fs::permissions(alerts, fs::perms::all);
}

// The sanitizer runtime must not insist on coming first when a preload is needed.
std::string SanitizerOptionsWithPreload() {
    // Options already set are kept in front: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". Unset or empty gives the new option alone,
    // without a leading colon.
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current && *current ? std::string(current) + ":" : std::string();
    return options + "verify_asan_link_order=0";
}

}  // namespace

void ExpectOneAlert(const std::vector<Alert>& alerts, int style, const std::string& message, const Buttons& buttons) {
    // A wrong count ends the function here, so alerts[0] is not read from an empty list.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style, style);
    EXPECT_EQ(alerts[0].title, "Corvana Installer");  // the name the installer is shown under
    EXPECT_EQ(alerts[0].message, message);
    EXPECT_EQ(alerts[0].buttons, buttons);
}

void InstallerFixture::SetUp() {
    ASSERT_TRUE(std::filesystem::exists(InstallerExecutable())) << InstallerExecutable();
    ASSERT_TRUE(std::filesystem::exists(testsupport::DistDir() + "/SetupCorvana.app/Contents/Resources/Archive.dmg"))
        << "the installer bundle carries no Archive.dmg";
    // The lock files lie in /var/tmp, outside the test's own folders, so installers of the same
    // user meet there whichever test started them.
    ASSERT_FALSE(std::filesystem::exists(InstanceLockPath())) << "an installer is running, or one left its lock";
    ASSERT_FALSE(std::filesystem::exists(SetupLockPath())) << "an installation is running, or one left its lock";
    // The path is empty when TestHome could not make its folder.
    ASSERT_FALSE(home().empty());
    std::filesystem::create_directory(alertFolder());
}

void InstallerFixture::TearDown() {
    EXPECT_FALSE(std::filesystem::exists(InstanceLockPath())) << "the instance lock file was left behind";
    EXPECT_FALSE(std::filesystem::exists(SetupLockPath())) << "the setup lock file was left behind";
    // A wait of 0 looks once and kills what is running now, before the home folder under those
    // launchers is removed.
    stopInstalledLaunchers(0ms);
}

std::string InstallerFixture::newAlertFolder(const std::string& name) const {
    const std::string folder = workPath(name);
    std::filesystem::create_directory(folder);
    return folder;
}

std::string InstallerFixture::writeUserDatabases(Membership membership) const {
    // Each membership has its own folder, users-0 for Administrator, so installers with different
    // memberships can run at the same time without changing each other's databases.
    const std::string folder = workPath("users-" + std::to_string(static_cast<int>(membership)));
    std::filesystem::create_directory(folder);
    // The databases are read inside the installer's process, which may run as nobody, so others
    // need to get into this folder.
    std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    testsupport::WriteFile(folder + "/passwd", PasswdLines(home(), membership));
    testsupport::WriteFile(folder + "/group", GroupLines(membership));
    return folder;
}

std::string InstallerFixture::writeSystemVersion(const std::string& version) const {
    const std::string path = workPath("SystemVersion-" + version + ".plist");
    testsupport::WriteFile(path,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>ProductVersion</key><string>" +
                               version + "</string></dict></plist>\n");
    return path;
}

// A value of nullopt removes the variable from the child's environment, which keeps the locale of
// the machine that runs the tests away from the installer.
Environment InstallerFixture::environment(const RunOptions& options) const {
    const std::string users = writeUserDatabases(options.membership);
    return {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LANGUAGE", "en"},
        {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt},
        {"LANG", std::nullopt},
        {"HOME", options.home.value_or(home())},
        {"CORVANA_ALERT_DIR", options.alertFolder.empty() ? alertFolder() : options.alertFolder},
        {"CORVANA_ALERT_AUTO_ANSWER", options.autoAnswer ? std::optional<std::string>("1") : std::nullopt},
        {"CORVANA_SYSTEM_VERSION_PLIST", writeSystemVersion(options.systemVersion)},
        {"CORVANA_OPEN_PROGRAM", "/bin/true"},
        {"LD_PRELOAD", kNssWrapper},
        {"NSS_WRAPPER_PASSWD", users + "/passwd"},
        {"NSS_WRAPPER_GROUP", users + "/group"},
        {"ASAN_OPTIONS", SanitizerOptionsWithPreload()},
    };
}

std::unique_ptr<ChildProcess> InstallerFixture::startInstaller(const std::vector<std::string>& arguments,
                                                               const RunOptions& options) {
    // ChildProcess appends to its output file, so each start takes a new number to keep the
    // outputs apart.
    const std::string output = workPath("output-" + std::to_string(++outputCount_) + ".txt");
    if (!RunsAsNobody(options.membership)) {
        // No change of user here: the installer runs as whoever runs the tests.
        return std::make_unique<ChildProcess>(InstallerExecutable(), arguments, environment(options), output);
    }
    OpenToNobody(workPath(""), options.alertFolder.empty() ? alertFolder() : options.alertFolder);
    // Supplementary groups would survive the change of user, so they are cleared. The real group
    // is 65534 for PrimaryGroupOnly too; only the passwd file says 27.
    std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", InstallerExecutable()};
    asNobody.insert(asNobody.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>("/usr/bin/setpriv", asNobody, environment(options), output);
}

RunResult InstallerFixture::runInstaller(const std::vector<std::string>& arguments, const RunOptions& options) {
    const std::string folder = options.alertFolder.empty() ? alertFolder() : options.alertFolder;
    const auto installer = startInstaller(arguments, options);
    RunResult result;
    result.exitStatus = installer->wait(kRunLimit);
    result.output = installer->output();
    // Reads all alerts in the folder, so those of an earlier run with the same folder are
    // included. A test that needs them apart passes a new alert folder.
    result.alerts = ReadAlerts(folder);
    return result;
}

void InstallerFixture::installIntoHome() {
    // A folder of its own keeps the alerts of this preparation out of those that the test reads
    // later.
    const std::string folder = newAlertFolder("alerts-preparation");
    RunOptions options;
    options.alertFolder = folder;
    const RunResult result = runInstaller({"setup", home()}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ASSERT_TRUE(std::filesystem::exists(ExpectedInstallation(home()).applicationPath));
}

std::vector<pid_t> InstallerFixture::stopInstalledLaunchers(std::chrono::milliseconds waitFor) {
    const std::string launcher = ExpectedInstallation(home()).launcherExecutable;
    // With a positive wait this returns at the first sight of a launcher, so one that starts later
    // is not in the list. With 0 it looks just once.
    const std::vector<pid_t> pids = waitFor.count() > 0 ? WaitForProcessesOf(launcher, waitFor) : ProcessesOf(launcher);
    KillProcesses(pids);
    return pids;
}

}  // namespace installertest
