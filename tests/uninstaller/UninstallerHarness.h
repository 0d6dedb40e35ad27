#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Plist.h"
#include "tests/support/TestSupport.h"

namespace uninstalltest {

// One launcher installation in a test home folder, the way the installer lays
// it out: vendor folder, product folder, two desktop links, the install record
// and the version record that "FileList" names.
struct Installation {
    explicit Installation(const std::string& home);

    std::string home;
    std::string vendorFolder;
    std::string productFolder;
    std::string applicationLink;
    std::string uninstallerLink;
    std::string versionRecord;
    std::string recordPath;
    platform::PlistDictionary record;

    // Writes record to recordPath.
    void writeRecord() const;
    // The items that a complete uninstallation removes.
    std::vector<std::string> removedItems() const;
};

// The install record's path in a home folder.
std::string RecordPathIn(const std::string& home);

struct UninstallerRun {
    int exitStatus = -1;
    std::string output;               // standard output and error
    std::vector<std::string> alerts;  // the texts of alert-1.txt, alert-2.txt, ...
};

// Runs the built uninstaller with HOME = home and LANGUAGE = language; its
// alerts go to alertFolder and are answered at once with their first button.
// VQC_UNINSTALL is set to mode, or unset when there is none.
UninstallerRun RunUninstaller(const std::string& home, const std::string& alertFolder,
                              const std::optional<std::string>& mode, const std::string& language = "en");
// The same with a fresh alert folder of its own.
UninstallerRun RunUninstaller(const std::string& home, const std::optional<std::string>& mode);

std::vector<std::string> ReadAlerts(const std::string& alertFolder);

// One line's value of an alert text ("message" gives what follows "message: ").
std::string AlertField(const std::string& alert, const std::string& field);
// A text of the uninstaller's strings table "main" in the built bundle.
std::string MainText(const std::string& key, const std::string& language = "en");

// A process named "Corvana" (a copy of /bin/sleep) that runs while the object
// lives, unless ended earlier.
class FakeLauncher {
public:
    explicit FakeLauncher(const std::string& folder);
    ~FakeLauncher();
    FakeLauncher(const FakeLauncher&) = delete;
    FakeLauncher& operator=(const FakeLauncher&) = delete;

    // Ends the process after the delay, from a thread of its own.
    void endAfter(std::chrono::milliseconds delay);

private:
    void end();
    pid_t pid_ = -1;
    std::thread ender_;
};

}  // namespace uninstalltest
