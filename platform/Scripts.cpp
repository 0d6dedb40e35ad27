/*
 * Makes desktop entries, opens items and signals processes by name through the platform helpers,
 * keeping no state between calls. MakeDesktopAlias checks the alias name before it touches the
 * disk, then makes the folder, looks for an item of the same name and writes the entry. The first
 * step that fails ends the call with nothing.
 */
#include "platform/Scripts.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/Bundle.h"
#include "platform/DesktopEntry.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

namespace platform {
namespace {

constexpr const char* kInstallerApplicationName = "Installer";

bool EnsureFolder(const std::string& path) { return IsDirectory(path) || CreateDirectory(path).has_value(); }

}  // namespace

std::string DesktopFolder() { return DesktopFolderOfHome(HomeDirectory()); }

std::optional<std::string> MakeDesktopAlias(const std::string& target, const std::string& aliasName) {
    if (!IsSinglePathComponent(aliasName)) {
        return std::nullopt;
    }
    const std::string desktop = DesktopFolder();
    if (!EnsureFolder(desktop)) {
        return std::nullopt;
    }
    const std::string aliasPath = AppendPathComponent(desktop, DesktopEntryFileName(aliasName));
    if (ItemExists(aliasPath)) {
        return std::nullopt;
    }
    // An application bundle starts through its program; any other target is a program itself.
    const bool isBundle = PathExtension(target) == "app";
    // For "/opt/Paint.app" the entry starts the bundle's executable and its last field is "Paint";
    // for "/usr/bin/paint" it starts that path and the field is empty.
    const DesktopEntry entry{aliasName, isBundle ? Bundle(target).executablePath() : target, "",
                             isBundle ? DeletingPathExtension(LastPathComponent(target)) : ""};
    if (!WriteDesktopEntry(aliasPath, entry)) {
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
    const Expected<std::vector<pid_t>> installers = FindProcessesByCommandName(kInstallerApplicationName, getuid());
    bool asked = false;
    for (const pid_t pid : installers.value_or(std::vector<pid_t>{})) {
        // kill stands on the left of ||, so one success does not keep the later processes from
        // being signalled.
        asked = kill(pid, SIGTERM) == 0 || asked;
    }
    return asked;
}

}  // namespace platform
