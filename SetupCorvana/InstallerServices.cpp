/*
 * Composes the path of the image to install from, opens applications and asks the package
 * installer to quit. GetArchivePath does not test whether the image exists.
 */
#include "SetupCorvana/InstallerServices.h"

#include "Common/Trace.h"
#include "SetupCorvana/Alerts.h"
#include "SetupCorvana/InstallerTexts.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Scripts.h"
#include "platform/Workspace.h"

namespace {
constexpr const char* kArchiveName = "Archive.dmg";
}

std::string GetArchivePath() {
    const std::string resources = platform::Bundle::Main().resourcePath();
    TRACE("%@", resources);
    const std::string archivePath = platform::AppendPathComponent(resources, kArchiveName);
    TRACE("%@", archivePath);
    return archivePath;
}

bool OpenApplication(const std::optional<std::string>& path) {
    // The tests run from left to right, so OpenFile is not called for an absent path or a missing
    // file. All three failures share one alert, which shows an empty path when none was given.
    if (path && platform::FileExists(*path) && platform::OpenFile(*path)) {
        return true;
    }
    ShowErrorMessage(platform::Format(InstallerText("ApplicationLaunchFailed"), path.value_or("")));
    return false;
}

bool TerminateAppInstaller() { return platform::QuitInstallerApplication(); }
