/*
 * Supplies what the installer tests are built from: child processes with a changed environment,
 * throwaway homes, and the exchange of alerts. Alerts pass through numbered files in one folder:
 * alert-N.txt is read here, and answer-N is written in reply. Expected texts and paths are taken
 * from the strings table and settings in the installer's bundle, so they follow the bundle.
 * Whatever depends on another process is polled until a time limit.
 */
#include "tests/installer/InstallerHarness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/Plist.h"
#include "platform/StringsTable.h"

extern char** environ;

namespace installertest {
namespace {

using namespace std::chrono_literals;
constexpr auto kPollInterval = 20ms;

// The changes win: an inherited entry is dropped as soon as its name occurs in them, and comes
// back only if the change has a value. So HOME with a new path appears once, with that path, and
// LANG with nullopt does not appear at all.
std::vector<std::string> MergedEnvironment(const Environment& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) {
            merged.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged.push_back(name + "=" + *value);
        }
    }
    return merged;
}

// The pointers lead into the strings of texts, so the vector must outlive them and stay unchanged
// while they are used. The closing nullptr marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The condition is tested before the deadline, so it runs once even with a limit of 0, and once
// more after the last sleep. The steady clock keeps changes of the system time from shortening or
// stretching the limit.
template <typename Condition>
bool PollUntil(std::chrono::milliseconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Alert files hold one field on each line, so a line break inside a text is written as a backslash
// and an n. Expected texts are brought into the same form before they are compared.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return line;
}

std::string InstallerResources() { return testsupport::DistDir() + "/SetupCorvana.app/Contents/Resources"; }

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment, const std::string& outputPath)
    : outputPath_(outputPath) {
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(environment);
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environmentTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions are carried out in the order they were added: standard error can be copied from
    // standard output only once that leads to the file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << error;
        // After a failed start pid_ has no defined value. With -1, reap and the destructor leave
        // it alone.
        pid_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    // Both conditions matter: kill with -1 would reach every process that the user may signal, and
    // the number of a reaped child may already belong to another process.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        reap(5s);
    }
}

// A child can be collected only once. Its status is kept in status_, so wait and endedBySignal can
// be called repeatedly and in either order. A child that never started gives false at once.
bool ChildProcess::reap(std::chrono::milliseconds limit) {
    if (reaped_ || pid_ <= 0) {
        return reaped_;
    }
    return PollUntil(limit, [this] {
        // With WNOHANG waitpid returns 0 while the child still runs and -1 on an error; neither
        // equals pid_, so polling goes on.
        reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return reaped_;
    });
}

// As in a shell, an exit with 3 gives 3 and an end by SIGKILL, which is 9, gives 137. Empty means
// that the child was still running at the limit or never started.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (!reap(limit)) {
        return std::nullopt;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Tells a real end by signal from a plain exit with 128 plus its number, which look the same in
// the result of wait.
bool ChildProcess::endedBySignal(int signalNumber, std::chrono::milliseconds limit) {
    return reap(limit) && WIFSIGNALED(status_) && WTERMSIG(status_) == signalNumber;
}

std::string ChildProcess::output() const { return testsupport::ReadFile(outputPath_); }

TestHome::TestHome() {
    const char* user = getuid() == 0 ? "root" : std::getenv("USER");
    make(user ? user : "user");
}

TestHome::TestHome(const std::string& user, uid_t uid, gid_t gid) {
    make(user);
    // make has already recorded the failure.
    if (base_.empty()) return;
    // mkdtemp creates the folder with mode 0700, so another user could not get through it to the
    // home below.
    std::filesystem::permissions(base_, std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
                                            std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    // Only the home and its desktop change owner; the folder around them stays with the user who
    // runs the test.
    for (const std::string& folder : {path_, Join(path_, "Desktop")}) {
        if (chown(folder.c_str(), uid, gid) != 0) {
            ADD_FAILURE() << "cannot give " << folder << " to " << user << ": " << std::strerror(errno);
        }
    }
}

void TestHome::make(const std::string& user) {
    std::string templateText = "/corvana-home-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so afterwards the string holds the
    // real path.
    if (mkdtemp(templateText.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << templateText;
        return;
    }
    // Set only after success, so an empty base_ tells the constructor and the destructor that
    // there is no folder.
    base_ = templateText;
    path_ = Join(base_, user);
    // Like a home after the first login: the desktop folder exists.
    std::filesystem::create_directories(Join(path_, "Desktop"));
}

TestHome::~TestHome() {
    std::error_code ignored;
    if (!base_.empty()) {
        // The form with an error code does not throw for a file that cannot be removed, which
        // matters in a destructor.
        std::filesystem::remove_all(base_, ignored);
    }
}

std::vector<Alert> ReadAlerts(const std::string& folder) {
    std::vector<Alert> alerts;
    // Numbers start at 1 and reading stops at the first gap: with alert-1 and alert-3 only the
    // first is returned.
    for (int number = 1;; ++number) {
        const std::string path = Join(folder, "alert-" + std::to_string(number) + ".txt");
        if (!std::filesystem::exists(path)) {
            break;
        }
        Alert alert;
        std::istringstream lines(testsupport::ReadFile(path));
        for (std::string line; std::getline(lines, line);) {
            // Only the first separator splits the line, so "message: Error: disk full" keeps
            // "Error: disk full" as its value. A line without one becomes a field with an empty
            // value.
            const auto colon = line.find(": ");
            const std::string field = line.substr(0, colon);
            const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
            if (field == "style") {
                alert.style = std::atoi(value.c_str());
            } else if (field == "title") {
                alert.title = value;
            } else if (field == "message") {
                alert.message = value;
            } else if (field == "button") {
                // "button: 1 Try again" gives tag 1 and title "Try again": only the first space
                // separates.
                const auto space = value.find(' ');
                alert.buttons.emplace_back(std::atoi(value.substr(0, space).c_str()),
                                           space == std::string::npos ? "" : value.substr(space + 1));
            }
        }
        alerts.push_back(alert);
    }
    return alerts;
}

bool WaitForAlert(const std::string& folder, int number, std::chrono::milliseconds limit) {
    const std::string path = Join(folder, "alert-" + std::to_string(number) + ".txt");
    return PollUntil(limit, [&] { return std::filesystem::exists(path); });
}

void AnswerAlert(const std::string& folder, int number, int tag) {
    testsupport::WriteFile(Join(folder, "answer-" + std::to_string(number)), std::to_string(tag) + "\n");
}

std::string ExpectedText(const std::string& key) {
    const auto table = platform::ReadStringsTable(InstallerResources() + "/en.lproj/Localizable.strings");
    if (!table || !table->contains(key)) {
        ADD_FAILURE() << "the installer's English table lacks " << key;
        // The key stands in for the text, so the caller can go on after the recorded failure.
        return key;
    }
    return OneLine(table->at(key));
}

std::string ExpectedText(const std::string& key, const std::string& argument) {
    std::string text = ExpectedText(key);
    const auto placeholder = text.find("%@");
    EXPECT_NE(placeholder, std::string::npos) << key << " carries no %@";
    if (placeholder != std::string::npos) {
        // Replaces the first %@ only: "Install %@?" with "Corvana" gives "Install Corvana?".
        text.replace(placeholder, 2, OneLine(argument));
    }
    return text;
}

std::string InstallerExecutable() { return testsupport::DistDir() + "/SetupCorvana.app/Contents/MacOS/SetupCorvana"; }
std::string BuiltLauncherExecutable() { return testsupport::DistDir() + "/Corvana.app/Contents/MacOS/Corvana"; }
std::string InstanceLockPath(uid_t user) {
    // The prefix is a macro for a string literal, joined to its neighbours at compile time. The
    // user id gives each user a separate lock.
    return "/var/tmp/" CORVANA_TEST_VENDOR_PREFIX ".remote.app.Setup." + std::to_string(user) + ".lock";
}
std::string SetupLockPath(uid_t user) {
    return "/var/tmp/" CORVANA_TEST_VENDOR_PREFIX ".remote.app.Setup.install." + std::to_string(user) + ".lock";
}

Installation ExpectedInstallation(const std::string& home) {
    const auto settings = platform::ReadPropertyListDictionary(InstallerResources() + "/install_settings.plist");
    if (!settings) {
        ADD_FAILURE() << "the installer's bundle has no readable install_settings.plist";
        return {};
    }
    // A missing key yields its own name, so a path with "ProductName" in it points to the gap in
    // the settings.
    const auto value = [&](const std::string& key) { return platform::StringForKey(*settings, key).value_or(key); };
    Installation installation;
    installation.vendorFolder = Join(home, value("VendorName"));
    installation.productFolder = Join(installation.vendorFolder, value("ProductName"));
    installation.applicationPath = Join(installation.productFolder, value("ApplicationFileName"));
    installation.uninstallerPath = Join(installation.productFolder, value("UninstallerFileName"));
    installation.applicationAliasPath = Join(home, "Desktop/" + value("ApplicationAliasName") + ".desktop");
    installation.uninstallerAliasPath = Join(home, "Desktop/" + value("UninstallerAliasName") + ".desktop");
    installation.installRecordPath = Join(home, "Library/Preferences/" + value("InstallPlistName"));
    installation.versionRecordPath = Join(home, "Library/Preferences/" + value("VersionPlistName"));
    // stem drops the extension: App.app gives App, and so the launcher App.app/Contents/MacOS/App.
    const std::string appName = std::filesystem::path(installation.applicationPath).stem().string();
    installation.launcherExecutable = installation.applicationPath + "/Contents/MacOS/" + appName;
    return installation;
}

std::vector<pid_t> ProcessesOf(const std::string& executablePath) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Of the entries in /proc, only those named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        // The link cannot be read when the process has just ended or may not be inspected; it is
        // then passed over. The kernel reports the resolved path, so executablePath must be
        // absolute and free of links to match.
        const auto target = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && target == executablePath) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

std::vector<pid_t> WaitForProcessesOf(const std::string& executablePath, std::chrono::milliseconds limit) {
    std::vector<pid_t> pids;
    // Each round replaces the list, so the result is the first one that is not empty, or an empty
    // one at the limit.
    PollUntil(limit, [&] {
        pids = ProcessesOf(executablePath);
        return !pids.empty();
    });
    return pids;
}

void KillProcesses(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        // The result is ignored, since a process may have ended after it was listed.
        kill(pid, SIGKILL);
    }
}

}  // namespace installertest
