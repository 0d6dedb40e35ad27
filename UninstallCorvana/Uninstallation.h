#pragma once

#include <string>

// Deletes what the install record at recordPath names, in this order: the
// launcher's desktop link ("ApplicationAliasPath"), the uninstaller's desktop link
// ("UninstallerAliasPath"), the record itself, the product folder ("InstallDir"),
// every path of "FileList", and last the vendor folder that held the product
// folder when nothing visible is left in it. A missing entry or an item that is
// no longer there is skipped; a failed deletion does not stop the others.
// Entries that are not paths, or that name the root, the home folder, a folder
// that holds it or a relative path, are refused and count as failed.
// Answers true when every deletion that was attempted succeeded. Raises
// platform::Exception ("unexpected", "plist not found") when the record cannot
// be read.
bool RemoveRecordedInstallation(const std::string& recordPath, const std::string& homeFolder);
