#pragma once

#include <string>

// Deletes what the install record at recordPath names, in this order: every
// path of "FileList" (the version record first among them), the launcher's
// desktop link ("ApplicationAliasPath"), the uninstaller's desktop link
// ("UninstallerAliasPath"), the product folder ("InstallDir"), the vendor folder
// that held the product folder when nothing visible is left in it, and last the
// record itself, only when everything before it is gone: a run cut short, or
// one that could not remove everything, can be run again and finishes the job.
// A missing entry or an item that is no longer there is skipped; a failed
// deletion does not stop the others.
// Entries that are not paths, or that name the root, the home folder, a folder
// that holds it or a relative path, are refused and count as failed.
// Answers true when every deletion that was attempted succeeded. Raises
// platform::Exception ("unexpected", "plist not found") when the record cannot
// be read.
bool RemoveRecordedInstallation(const std::string& recordPath, const std::string& homeFolder);
