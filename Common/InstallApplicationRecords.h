#pragma once

#include <string>
#include <vector>

#include "Common/InstallApplicationDescription.h"

class InstallationLease;

// The records an installation leaves in <base>/Library/Preferences: the version
// record (only with version tracking) and the install record that the installer
// and the uninstaller read. Their outcomes are not reported: an installation
// stands without them.

// Removes the desktop links that an earlier installation recorded and that this
// one replaces: symbolic links to the same application or uninstaller, as
// installations once made them, at another path than this installation's links.
void RemoveLinksOfAnEarlierInstallation(const InstallationPaths& paths);

// Makes the folders of chain (each inside the one before) that are missing and
// gives the first one it made, with everything in it, to owner. A fresh Linux
// home may lack "Desktop" and "Library/Preferences".
void MakeMissingFolders(const std::vector<std::string>& chain, const std::string& owner);

// Makes <base>/Library/Preferences when it is missing (a fresh Linux home has
// none) and gives what it made to owner.
void PreparePreferencesFolder(const InstallationPaths& paths, const std::string& owner);

// Makes the preferences folder when it is missing, then writes the install
// record. It is written before the product folder moves in, so that whatever a
// cut-short installation leaves can be uninstalled: it lists what will be there.
// The record is updated in place: keys this installation does not set keep
// their earlier values, "FileList" is always replaced.
void WriteInstallRecord(const InstallationPaths& paths, const InstallDescription& description,
                        const std::string& owner, InstallationLease& lease);
// Writes the version record, a new dictionary { "Version": version }. It says
// that the version is installed, so it comes last of all.
// Both records are written atomically, each through a temporary file
// ".<record name>.<uuid>" beside it (an item of the lease), and given to owner.
void WriteVersionRecord(const InstallationPaths& paths, const InstallDescription& description,
                        const std::string& owner, InstallationLease& lease);
