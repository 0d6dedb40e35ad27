#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Common/InstallApplication.h"
#include "Common/InstallApplicationBackgroundRemoval.h"
#include "tests/install/InstallSandbox.h"
#include "tests/install/PackageImage.h"
#include "tests/support/TestSupport.h"

namespace installtest {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct InstallOutcome {
    InstallResult result = InstallResult::Failed;
    std::optional<std::string> applicationPath;
    std::optional<std::string> conflictPath;
    std::string log;  // what the call wrote to the log
};

// One InstallApplication call with its log captured; the out-parameters start
// with a value, so that the call's own reset shows. What the call left to be
// removed in the background is gone when this returns.
inline InstallOutcome RunInstall(const std::string& image, bool trackVersion,
                                 const std::optional<std::string>& baseFolder) {
    InstallOutcome outcome;
    outcome.applicationPath = "stale";
    outcome.conflictPath = "stale";
    testing::internal::CaptureStderr();
    outcome.result =
        InstallApplication(image, trackVersion, &outcome.applicationPath, &outcome.conflictPath, baseFolder);
    WaitForBackgroundRemovals();
    outcome.log = testing::internal::GetCapturedStderr();
    return outcome;
}

// The bundle whose program a desktop link starts: the link must be an
// executable desktop entry; empty otherwise.
inline std::string LinkedBundle(const std::string& link) {
    struct stat status {};
    if (lstat(link.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0100) == 0) return {};
    const std::string text = testsupport::ReadFile(link);
    const std::size_t exec = text.find("\nExec=\"");
    if (exec == std::string::npos) return {};
    const std::size_t start = exec + 7;
    const std::string program = text.substr(start, text.find('"', start) - start);
    const std::size_t contents = program.rfind("/Contents/MacOS/");
    return contents == std::string::npos ? std::string() : program.substr(0, contents);
}

// A sandbox, a base folder, and the paths of the full description's installation in it.
class InstallTest : public testing::Test {
protected:
    std::string image(const std::string& name, const Package& package = {}) {
        return MakePackageImage(sandbox.scratch(""), name, package);
    }
    InstallOutcome install(const std::string& image, bool trackVersion = false) {
        return RunInstall(image, trackVersion, base.path());
    }
    // After every call: nothing attached, nothing in the temporary folder.
    void expectNoLeftovers() const { EXPECT_EQ(sandbox.leftovers(), std::vector<std::string>{}); }

    std::string vendor() const { return base / "Kelvra"; }
    std::string product() const { return base / "Kelvra/Product"; }
    std::string app() const { return base / "Kelvra/Product/App.app"; }
    std::string uninstaller() const { return base / "Kelvra/Product/Uninstall.app"; }
    std::string appLink() const { return base / "Desktop/App.desktop"; }
    std::string uninstallerLink() const { return base / "Desktop/Uninstall App.desktop"; }
    std::string installRecord() const { return base / "Library/Preferences/test.install.plist"; }
    std::string versionRecord() const { return base / "Library/Preferences/test.version.plist"; }

    Sandbox sandbox;
    BaseFolder base;
};

// The full description with some keys changed (a value) or removed (nothing).
inline platform::PlistValue SettingsWith(
    std::initializer_list<std::pair<const char*, std::optional<platform::PlistValue>>> changes) {
    platform::PlistDictionary settings = FullSettings();
    for (const auto& [key, value] : changes) {
        if (value) {
            settings.insert_or_assign(key, *value);
        } else {
            settings.erase(key);
        }
    }
    return settings;
}

}  // namespace installtest
