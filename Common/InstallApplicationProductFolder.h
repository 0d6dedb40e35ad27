#pragma once

#include <string>

// Putting a fully staged product folder in the place of the installed one.

enum class ProductFolderReplacement {
    Replaced,
    NotDeletable,  // the installed folder, or something below it, may not be deleted
    Failed,        // the installed folder, if any, is unchanged
};

// Moves stagingFolder to productFolder. An installed product folder is first put
// aside in the vendor folder as ".<product name>.old-<uuid>", put back when the
// move fails, and deleted once the new folder is in place, so that the user is
// never left without a product folder. A staging folder on another file system
// is first copied into the vendor folder as ".<product name>.new-<uuid>", so the
// new folder appears whole or not at all. Leftovers of an interrupted
// replacement are deleted after a successful one.
ProductFolderReplacement ReplaceProductFolder(const std::string& stagingFolder, const std::string& productFolder);
