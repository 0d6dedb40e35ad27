#pragma once

#include <optional>
#include <string>

// Who owns what an installation into a base folder (a home folder) puts there:
// the user that the folder's third path element names, when that user's home
// is the folder (as in /Users/<name> or /home/<name>); else the user whose home
// the folder is; else the folder's owner. Nothing when the folder cannot be read.
std::optional<std::string> InstallationOwner(const std::string& baseFolder);

// Gives path, and everything below it, to owner; a failure is logged.
bool GiveToOwner(const std::string& path, const std::string& owner);
