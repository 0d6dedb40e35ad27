#pragma once

#include <optional>
#include <string>

namespace platform {

// What the desktop's scripted helpers do. Arguments are used as they are, as
// paths and names; they never become part of a script or shell text.

// The current user's desktop folder, as `xdg-user-dir DESKTOP` names it.
std::string DesktopFolder();

// Makes an alias named aliasName on the current user's desktop: a desktop entry
// "<aliasName>.desktop" there that starts target (an application bundle's
// program, or target itself). The desktop folder is made when it is missing.
// Answers the alias's path; nothing when aliasName is not a single path component
// or the entry cannot be made (something of that name is there already).
std::optional<std::string> MakeDesktopAlias(const std::string& target, const std::string& aliasName);

// Opens the item in the file manager (a folder shows in a window of its own; see
// OpenFile). Answers the path; nothing when nothing exists there or the opener
// cannot be started.
std::optional<std::string> OpenInFileManager(const std::string& path);

// Asks this user's processes named "Installer" to end (SIGTERM). True when at
// least one was asked.
bool QuitInstallerApplication();

}  // namespace platform
