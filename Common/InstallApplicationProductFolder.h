#pragma once

#include <functional>
#include <string>

class InstallationLease;

// Putting a fully staged product folder in the place of the installed one.

enum class ProductFolderReplacement {
    Installed,     // there was no product folder before
    Replaced,      // the earlier product folder waits for its removal under the lease
    NotDeletable,  // the installed folder, or something below it, may not be deleted
    Failed,        // the installed folder, if any, is unchanged
};

// Moves stagingFolder to productFolder. An installed product folder and the new
// one change places in one step, so that a whole product is there at every
// moment; the earlier one is then at the staging folder's path. Where the file
// system cannot swap two folders, the installed one is first put aside in the
// vendor folder as ".<product name>.old-<uuid>" and put back when the move fails.
// A staging folder on another file system is first copied into the vendor folder
// as ".<product name>.new-<uuid>", so the new folder appears whole or not at all.
// Every such folder is an item of the lease, which removes it; leftovers of
// ended replacements are deleted after a successful one. beforeMovingIn runs
// once everything has been checked and prepared, just before the new folder
// moves in.
ProductFolderReplacement ReplaceProductFolder(const std::string& stagingFolder, const std::string& productFolder,
                                              InstallationLease& lease, const std::function<void()>& beforeMovingIn);
