#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

// Runs the built installer and launcher as child processes and looks at what
// they did: alerts through the window layer's file exchange, lock files, the
// installed files in a test home folder.
namespace installertest {

// Variables to set (a value) or to remove (nothing) in a child's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

// A child process with its standard output and error in a file. Killed and
// reaped when the object goes while it still runs.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Environment& environment,
                 const std::string& outputPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + n for signal n), or nothing when it still runs after limit.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Whether it was ended by this signal; waits for its end up to limit.
    bool endedBySignal(int signalNumber, std::chrono::milliseconds limit);
    std::string output() const;

private:
    bool reap(std::chrono::milliseconds limit);
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string outputPath_;
};

// A home folder whose path has the user name as its third element
// ("/corvana-home-XXXXXX/root" for root), as the installation expects, with
// its "Desktop" folder.
class TestHome {
public:
    TestHome();
    // The home of another user: named after them and theirs, the folder above it
    // open to them.
    TestHome(const std::string& user, uid_t uid, gid_t gid);
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::string& path() const { return path_; }

private:
    void make(const std::string& user);
    std::string base_;
    std::string path_;
};

// One alert as the installer published it.
struct Alert {
    int style = -1;
    std::string title;
    std::string message;
    std::vector<std::pair<int, std::string>> buttons;  // tag, title
};
std::vector<Alert> ReadAlerts(const std::string& folder);
// Waits until alert-<number>.txt exists in folder.
bool WaitForAlert(const std::string& folder, int number, std::chrono::milliseconds limit);
// Answers alert-<number> with the button tag.
void AnswerAlert(const std::string& folder, int number, int tag);

// An installer text of the English localisation as the alert file shows it.
std::string ExpectedText(const std::string& key);
// The same text with its one "%@" filled.
std::string ExpectedText(const std::string& key, const std::string& argument);

// Paths of the built programs and of the installation they make.
std::string InstallerExecutable();
std::string BuiltLauncherExecutable();
// The user's lock files (the effective user's by default).
std::string InstanceLockPath(uid_t user = geteuid());
std::string SetupLockPath(uid_t user = geteuid());

struct Installation {
    std::string vendorFolder;
    std::string productFolder;
    std::string applicationPath;
    std::string uninstallerPath;
    std::string applicationAliasPath;
    std::string uninstallerAliasPath;
    std::string installRecordPath;
    std::string versionRecordPath;
    std::string launcherExecutable;
};
// Where the installer's own installation description puts the launcher below home.
Installation ExpectedInstallation(const std::string& home);

// Processes whose executable is exactly path.
std::vector<pid_t> ProcessesOf(const std::string& executablePath);
// Waits until a process of executablePath runs and answers its ids.
std::vector<pid_t> WaitForProcessesOf(const std::string& executablePath, std::chrono::milliseconds limit);
void KillProcesses(const std::vector<pid_t>& pids);

}  // namespace installertest
