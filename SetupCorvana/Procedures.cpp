/*
 * Carries out the installer's three modes. Setup and update share the system check and
 * InstallLauncher and hold the setup lock while they install; post-setup installs nothing, but
 * finds the launcher through the install record and opens it. The helpers show the alerts
 * themselves, so the three entry points only pass on a number. InstallForUpdate, ProcessSetup and
 * ProcessPostSetup log a platform exception and turn it into a failure; exceptions of other types
 * pass through.
 */
#include "SetupCorvana/Procedures.h"

#include <chrono>
#include <thread>

#include "Common/InstallApplication.h"
#include "Common/SetupLock.h"
#include "Common/SupportCheck.h"
#include "Common/SystemHelpers.h"
#include "SetupCorvana/AdminGroup.h"
#include "SetupCorvana/Alerts.h"
#include "SetupCorvana/ExceptionLog.h"
#include "SetupCorvana/InstallerServices.h"
#include "SetupCorvana/InstallerTexts.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/SystemVersion.h"

namespace {

constexpr std::chrono::seconds kPostSetupDelay{2};
// From this minor system version on, the launcher's folder is shown after an update.
constexpr int kFirstMinorVersionShowingFolder = 7;

// Holds the setup lock for one procedure, released on every way out. The
// installation goes on even when the lock could not be taken.
class SetupBlockScope {
public:
    SetupBlockScope() { EnterSetupBlock(); }
    ~SetupBlockScope() { ExitSetupBlock(); }
    SetupBlockScope(const SetupBlockScope&) = delete;
    SetupBlockScope& operator=(const SetupBlockScope&) = delete;
};

// The system check every installing procedure starts with; shows why on failure.
bool IsSystemSupported() {
    std::optional<std::string> message;
    if (CheckOSVersion(kInstallerStringsTable, &message)) {
        return true;
    }
    ShowErrorMessage(message.value_or(""));
    return false;
}

// Setup and update both install through here and so use the same archive; they differ in the home
// folder they pass and in how they present the result.
InstallResult InstallLauncher(const std::optional<std::string>& homeFolder, std::optional<std::string>* applicationPath,
                              std::optional<std::string>* conflictPath) {
    return InstallApplication(GetArchivePath(), true, applicationPath, conflictPath, homeFolder);
}

// Answers 0 when installed, 1 when the same or a newer version is already there, and -1 when
// refused or failed. The checks come first, so a refusal leaves the disk untouched by the
// installation.
int InstallForSetup(const std::optional<std::string>& homeFolder) {
    if (!IsSystemSupported()) {
        return -1;
    }
    if (!IsAdminGroup()) {
        ShowErrorMessage(InstallerText("OnlyAdminUserCanInstall"));
        return -1;
    }
    std::optional<std::string> applicationPath;
    std::optional<std::string> conflictPath;
    switch (InstallLauncher(homeFolder, &applicationPath, &conflictPath)) {
        case InstallResult::Installed: return 0;
        case InstallResult::SameOrNewerInstalled: ShowMessage(InstallerText("ApplicationIsAlreadyInstalled")); return 1;
        case InstallResult::FileInTheWay:
            ShowErrorMessage(platform::Format(InstallerText("CreateDirectoryFailedBecauseFileofSameNameExist"),
                                              conflictPath.value_or("")));
            return -1;
        case InstallResult::CannotReplace:
            ShowErrorMessage(
                platform::Format(InstallerText("NotWritableDirecotyOrFileExist"), conflictPath.value_or("")));
            return -1;
        // Results without a case of their own end as -1 with no alert from here.
        default: return -1;
    }
}

// The update's installation under the setup lock; the launcher's path on success.
std::optional<std::string> InstallForUpdate() {
    const SetupBlockScope setupBlock;
    try {
        // IsSystemSupported has already told the user why, so this way out skips the general
        // failure alert below.
        if (!IsSystemSupported()) {
            return std::nullopt;
        }
        std::optional<std::string> applicationPath;
        std::optional<std::string> conflictPath;
        // Success without a path counts as failure, because the caller would have nothing to open.
        // SameOrNewerInstalled, which setup reports as 1, also ends in the failure alert here.
        if (InstallLauncher(std::nullopt, &applicationPath, &conflictPath) == InstallResult::Installed &&
            applicationPath) {
            return applicationPath;
        }
        ShowErrorMessage(InstallerText("UpdateProcessFailed"));
    } catch (const platform::Exception& exception) {
        LogPlatformException(exception);
    }
    return std::nullopt;
}

void ShowLauncherFolderOnNewerSystems(const std::string& launcherPath) {
    const auto version = platform::CurrentSystemVersion();
    if (version && version->minor >= kFirstMinorVersionShowingFolder) {
        OpenFinder(platform::DeletingLastPathComponent(launcherPath));
    }
}

// The launcher's path from the install record in the user's preferences, named
// by the installer's own installation description.
std::optional<std::string> InstalledLauncherPath(const std::optional<std::string>& homeFolder) {
    if (!homeFolder) {
        return std::nullopt;
    }
    const std::string settingsPath =
        platform::AppendPathComponent(platform::Bundle::Main().resourcePath(), "install_settings.plist");
    const auto settings = platform::ReadPropertyListDictionary(settingsPath);
    if (!settings) {
        return std::nullopt;
    }
    const auto recordName = platform::StringForKey(*settings, "InstallPlistName");
    if (!recordName) {
        return std::nullopt;
    }
    // For the home folder "/Users/a" and the record name "x.plist" this reads
    // "/Users/a/Library/Preferences/x.plist".
    const std::string preferences = platform::AppendPathComponent(*homeFolder, "Library/Preferences");
    const auto record = platform::ReadPropertyListDictionary(platform::AppendPathComponent(preferences, *recordName));
    if (!record) {
        return std::nullopt;
    }
    return platform::StringForKey(*record, "ApplicationPath");
}

// Gives 1 only when OpenApplication reports a start; 0 covers a declined question, a launcher
// already running and a failed start. The running test applies only to a nonzero flag; after a yes
// the launcher is opened without it.
std::int8_t LaunchAfterPostSetup(int launchFlag, const std::optional<std::string>& launcherPath) {
    if (launchFlag != 0) {
        if (launcherPath && IsProcessRunning(*launcherPath)) {
            return 0;
        }
        return OpenApplication(launcherPath) ? 1 : 0;
    }
    if (ConfirmLaunch(InstallerText("InstallFinishedAndConfirmLaunch"))) {
        return OpenApplication(launcherPath) ? 1 : 0;
    }
    return 0;
}

}  // namespace

int ProcessSetup(const std::optional<std::string>& homeFolder) {
    // Declared outside the try block, so the lock is still held while the handler logs and is
    // released on return.
    const SetupBlockScope setupBlock;
    try {
        return InstallForSetup(homeFolder);
    } catch (const platform::Exception& exception) {
        LogPlatformException(exception);
        return -1;
    }
}

int ProcessUpdate() {
    // The launcher refuses to start while the setup lock exists, so it is opened
    // only once the installation has released the lock.
    const std::optional<std::string> launcherPath = InstallForUpdate();
    if (!launcherPath) {
        return -1;
    }
    // A failed start gives -1 although the new version is already installed; OpenApplication has
    // shown the alert.
    if (!OpenApplication(launcherPath)) {
        return -1;
    }
    ShowLauncherFolderOnNewerSystems(*launcherPath);
    return 0;
}

// Takes no setup lock, since the launcher it opens refuses to start while one exists. An
// unreadable install record does not stop it: the path is then empty, and OpenApplication reports
// that if a start is wanted.
std::int8_t ProcessPostSetup(int launchFlag, const std::optional<std::string>& homeFolder) {
    try {
        std::this_thread::sleep_for(kPostSetupDelay);
        TerminateAppInstaller();
        return LaunchAfterPostSetup(launchFlag, InstalledLauncherPath(homeFolder));
    } catch (const platform::Exception& exception) {
        LogPlatformException(exception);
        return -1;
    }
}
