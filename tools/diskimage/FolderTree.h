#pragma once

#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace diskimage {

using platform::UniqueFd;

// Folder operations relative to an open folder; none of them follows a
// symbolic link.

// Opens the folder reached from base through components (all of them, or the
// first count). Throws ToolError when a component is missing, not a folder or
// a symbolic link.
UniqueFd OpenFolderBeneath(int baseFd, const std::vector<std::string>& components, size_t count);

// The names inside the folder, less "." and "..".
std::vector<std::string> FolderEntries(int folderFd);

// Removes everything inside the folder, giving folders their write bit back
// first so that a read-only tree can go. Never descends into another file
// system mounted below.
void RemoveFolderContents(int folderFd);

// A path split into its folder and its last component, for the *at() calls.
struct PathInFolder {
    std::string folder;
    std::string name;
};
// Refuses "/", "." and ".." as the last component (one ToolError line).
PathInFolder SplitLastComponent(const std::string& path);

}  // namespace diskimage
