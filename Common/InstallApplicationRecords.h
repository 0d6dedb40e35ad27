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
// record, then, with trackVersion, the version record: the version record is
// what says that the version is installed, so it comes last. The install record
// is updated in place: keys this installation does not set keep their earlier
// values, "FileList" is always replaced. The version record is a new dictionary
// { "Version": version }. Both are written atomically, each through a temporary
// file ".<record name>.<uuid>" beside it (an item of the lease), and given to owner.
void WriteRecords(const InstallationPaths& paths, const InstallDescription& description, bool trackVersion,
                  const std::string& owner, InstallationLease& lease);
