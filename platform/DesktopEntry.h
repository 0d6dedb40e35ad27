#pragma once

#include <optional>
#include <string>

#include "platform/Expected.h"

namespace platform {

// Desktop links as a Linux desktop starts them: desktop entries (".desktop"
// files, marked executable) in the user's desktop folder.

// What one desktop entry starts and how it shows.
struct DesktopEntry {
    std::string name;         // the name shown under the icon
    std::string program;      // the program it starts, a full path
    std::string icon;         // a full path of a picture, or empty
    std::string windowClass;  // the class of the program's windows (StartupWMClass), or empty
};

// The file name of a link called name: name + ".desktop".
std::string DesktopEntryFileName(const std::string& name);

// The text of the entry: a key file whose Exec line quotes the program as the
// desktop entry format asks, so that spaces and other characters stay as they are.
std::string DesktopEntryText(const DesktopEntry& entry);

// The desktop folder of the user whose home is home. For this user's own home,
// the folder that `xdg-user-dir DESKTOP` names; for another home (an
// installation for someone else), read from that home's
// ".config/user-dirs.dirs" without running anything of it. "<home>/Desktop"
// when neither names a folder.
std::string DesktopFolderOfHome(const std::string& home);

// Writes the entry to path (replacing a file or link there), mode 0755, then
// asks the desktop to trust it where the desktop asks for that (GNOME's file
// manager: the metadata "metadata::trusted" through `gio`, only in a session
// of the file's owner). The error says why the file could not be written.
[[nodiscard]] Status WriteDesktopEntry(const std::string& path, const DesktopEntry& entry);

}  // namespace platform
