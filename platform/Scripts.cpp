#include "platform/Scripts.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

namespace platform {
namespace {

constexpr const char* kDesktopFolderName = "Desktop";
constexpr const char* kInstallerApplicationName = "Installer";

bool EnsureFolder(const std::string& path) { return IsDirectory(path) || CreateDirectory(path); }

}  // namespace

std::string DesktopFolder() { return AppendPathComponent(HomeDirectory(), kDesktopFolderName); }

std::optional<std::string> MakeDesktopAlias(const std::string& target, const std::string& aliasName) {
    if (!IsSinglePathComponent(aliasName)) {
        return std::nullopt;
    }
    const std::string desktop = DesktopFolder();
    if (!EnsureFolder(desktop)) {
        return std::nullopt;
    }
    const std::string aliasPath = AppendPathComponent(desktop, aliasName);
    if (!CreateSymbolicLink(aliasPath, target)) {
        return std::nullopt;
    }
    return aliasPath;
}

std::optional<std::string> OpenInFileManager(const std::string& path) {
    if (!OpenFile(path)) {
        return std::nullopt;
    }
    return path;
}

bool QuitInstallerApplication() {
    const std::optional<std::vector<pid_t>> installers =
        FindProcessesByCommandName(kInstallerApplicationName, getuid());
    bool asked = false;
    for (const pid_t pid : installers.value_or(std::vector<pid_t>{})) {
        asked = kill(pid, SIGTERM) == 0 || asked;
    }
    return asked;
}

}  // namespace platform
