/*
 * Lays out a small installation in a test home folder, runs the built uninstaller on it as a
 * process of its own and reads back the alerts it left as text files. A test makes an Installation
 * first; when it changes the record, it must call writeRecord before the run. RunUninstaller
 * passes its settings through environment variables and returns status, output and alerts
 * together. FakeLauncher stands in for a launcher that is still running.
 */
#include "tests/uninstaller/UninstallerHarness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/StringsTable.h"

extern char** environ;

namespace uninstalltest {

namespace fs = std::filesystem;
using testsupport::WriteFile;

std::string RecordPathIn(const std::string& home) {
    return home + "/Library/Preferences/" CORVANA_TEST_VENDOR_PREFIX ".remote.app.Corvana.install.plist";
}

// Each path builds on members set before it, so home, vendorFolder and productFolder must stay
// declared in this order. With home "/h" the product folder is "/h/Kelvra/Corvana".
Installation::Installation(const std::string& homeFolder)
    : home(homeFolder),
      vendorFolder(home + "/Kelvra"),
      productFolder(vendorFolder + "/Corvana"),
      applicationLink(home + "/Desktop/Corvana"),
      uninstallerLink(home + "/Desktop/UninstallCorvana"),
      versionRecord(home + "/Library/Preferences/" CORVANA_TEST_VENDOR_PREFIX ".remote.app.Corvana.version.plist"),
      recordPath(RecordPathIn(home)) {
    fs::create_directories(productFolder + "/Corvana.app/Contents/MacOS");
    fs::create_directories(productFolder + "/UninstallCorvana.app/Contents/MacOS");
    WriteFile(productFolder + "/Corvana.app/Contents/MacOS/Corvana", "launcher", 0755);
    WriteFile(productFolder + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana", "uninstaller", 0755);
    fs::create_directories(home + "/Desktop");
    fs::create_symlink(productFolder + "/Corvana.app", applicationLink);
    fs::create_symlink(productFolder + "/UninstallCorvana.app", uninstallerLink);
    fs::create_directories(home + "/Library/Preferences");
    WriteFile(versionRecord, "version");
    record = {
        {"InstallDir", productFolder},
        {"ApplicationPath", productFolder + "/Corvana.app"},
        {"UninstallerPath", productFolder + "/UninstallCorvana.app"},
        {"ApplicationAliasPath", applicationLink},
        {"UninstallerAliasPath", uninstallerLink},
        {"FileList", platform::PlistArray{versionRecord}},
    };
    writeRecord();
}

// A failed ASSERT_TRUE leaves only this function. The constructor or test that called it goes on,
// with the failure recorded.
void Installation::writeRecord() const { ASSERT_TRUE(platform::WritePropertyListAtomically(recordPath, record)); }

std::vector<std::string> Installation::removedItems() const {
    return {applicationLink, uninstallerLink, recordPath, productFolder, versionRecord, vendorFolder};
}

UninstallerRun RunUninstaller(const std::string& home, const std::string& alertFolder,
                              const std::optional<std::string>& mode, const std::string& language) {
    std::vector<std::pair<std::string, std::string>> environment{
        {"HOME", home},
        {"LANGUAGE", language},
        {"CORVANA_ALERT_DIR", alertFolder},
        {"CORVANA_ALERT_AUTO_ANSWER", "1"},
    };
    if (mode) {
        environment.emplace_back("VQC_UNINSTALL", *mode);
    } else {
        // Taken out of this process as well, so that a value set where the tests were started does
        // not count as a mode.
        unsetenv("VQC_UNINSTALL");
    }
    const testsupport::ProcessResult result = testsupport::RunProgram(
        testsupport::DistDir() + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana", {}, environment);
    return {result.exitStatus, result.output, ReadAlerts(alertFolder)};
}

UninstallerRun RunUninstaller(const std::string& home, const std::optional<std::string>& mode) {
    // May go at the end of the call, since the result holds the alerts as strings.
    const testsupport::TemporaryFolder alertFolder;
    return RunUninstaller(home, alertFolder.path(), mode);
}

std::vector<std::string> ReadAlerts(const std::string& alertFolder) {
    std::vector<std::string> alerts;
    // Stops at the first missing number: a gap would hide later files, and a folder without
    // alert-1.txt gives an empty list.
    for (int n = 1;; ++n) {
        const std::string path = alertFolder + "/alert-" + std::to_string(n) + ".txt";
        if (!platform::FileExists(path)) return alerts;
        alerts.push_back(testsupport::ReadFile(path));
    }
}

// Takes the first match in the text. In "style: 2" plus a line break the prefix is 7 long and the
// break is at 8, so one character, "2", is returned. Without a line break the rest of the text is
// taken; a missing field gives an empty string.
std::string AlertField(const std::string& alert, const std::string& field) {
    const std::string prefix = field + ": ";
    const size_t start = alert.find(prefix);
    if (start == std::string::npos) return {};
    const size_t end = alert.find('\n', start);
    return alert.substr(start + prefix.size(), end - start - prefix.size());
}

std::string MainText(const std::string& key, const std::string& language) {
    const auto table = platform::ReadStringsTable(testsupport::DistDir() + "/UninstallCorvana.app/Contents/Resources/" +
                                                  language + ".lproj/main.strings");
    if (!table || !table->contains(key)) {
        ADD_FAILURE() << "no text for " << key;
        return {};
    }
    return table->at(key);
}

FakeLauncher::FakeLauncher(const std::string& folder) {
    const std::string program = folder + "/Corvana";
    // Linux names a process after the file it executes, so the copy shows up as "Corvana" while it
    // merely sleeps.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::string name = program;
    std::string seconds = "60";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    // Waits until the process carries its new name, so that a run started next can find it. Gives
    // up after 200 looks 10 ms apart, about 2 seconds, without recording a failure.
    for (int look = 0; look < 200 && testsupport::ReadFile(comm) != "Corvana\n"; ++look) {
        usleep(10'000);
    }
}

FakeLauncher::~FakeLauncher() {
    // Joined first because that thread also calls end and writes pid_. A pending delay is waited
    // out in full; the second end then finds -1 and does nothing.
    if (ender_.joinable()) ender_.join();
    end();
}

void FakeLauncher::endAfter(std::chrono::milliseconds delay) {
    // Call this once per object at most: assigning to a thread that is still joinable terminates
    // the program.
    ender_ = std::thread([this, delay] {
        std::this_thread::sleep_for(delay);
        end();
    });
}

void FakeLauncher::end() {
    // Keeps -1 away from kill, which would take it as every process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the process; as a zombie it would still be listed under its name.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace uninstalltest
