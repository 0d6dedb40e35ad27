#pragma once

#include <string>
#include <vector>

#include "Common/InstallApplicationDescription.h"

// The records an installation leaves in <base>/Library/Preferences: the version
// record (only with version tracking) and the install record that the installer
// and the uninstaller read. Their outcomes are not reported: an installation
// stands without them.

// Makes the folders of chain (each inside the one before) that are missing and
// gives the first one it made, with everything in it, to owner. A fresh Linux
// home may lack "Desktop" and "Library/Preferences".
void MakeMissingFolders(const std::vector<std::string>& chain, const std::string& owner);

// Makes <base>/Library/Preferences when it is missing (a fresh Linux home has
// none) and gives what it made to owner.
void PreparePreferencesFolder(const InstallationPaths& paths, const std::string& owner);

// A new dictionary { "Version": version }, written atomically, given to owner.
void WriteVersionRecord(const std::string& path, const std::string& version, const std::string& owner);

// Updates the install record in place: keys this installation does not set keep
// their earlier values, "FileList" is always replaced. Written atomically, given
// to owner.
void UpdateInstallRecord(const InstallationPaths& paths, const InstallDescription& description,
                         const std::string& owner);
