#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace diskimagetest {

// One entry of an image written straight from memory.
struct CraftedEntry {
    std::string path;
    mode_t type;  // S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, ...
    mode_t permissions = 0644;
    std::string contents = {};  // file data, or the target of a link
};

// An ISO 9660 image with Rock Ridge holding exactly these entries; hardLinks
// maps an entry's path to the earlier file it is a hard link of.
std::string CraftImage(const std::vector<CraftedEntry>& entries,
                       const std::map<std::string, std::string>& hardLinks = {});

// Changes the Rock Ridge name `from` to `to` (same length) where it occurs as a
// whole name, so that an image can carry names that no writer would store.
// Answers whether the name was found.
bool RenameInImage(std::string& image, const std::string& from, const std::string& to);

}  // namespace diskimagetest
