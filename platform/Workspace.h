#pragma once

#include <string>

namespace platform {

// Opens an item the way the desktop does. An application bundle ("X.app") is
// started by running X.app/Contents/MacOS/X detached; any other file or folder
// goes to the desktop's opener. True when the program or the opener was started;
// false when nothing exists at path.
bool OpenFile(const std::string& path);

// Hands a web address (anything with a scheme, "https://...") to the desktop's
// opener. True when the opener was started.
bool OpenURL(const std::string& url);

// The desktop's opener: the program named by CORVANA_OPEN_PROGRAM when it is
// set and not empty, else /usr/bin/xdg-open. It gets the item as its only argument.
std::string OpenerProgramPath();

}  // namespace platform
