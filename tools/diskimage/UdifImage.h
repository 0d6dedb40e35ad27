#pragma once

#include <string>

#include "tools/diskimage/FolderTree.h"

namespace diskimage {

// Disk images made on macOS (UDIF): "koly" opens their last 512 bytes.
bool IsUdifImage(int imageFd);

// Reads a UDIF image with Debian's 7zip program (7zz; CORVANA_7ZZ names
// another) into a private folder beside the mount point, removed on every way
// out, then writes the volume's own tree below rootFd through VolumeExtractor:
// every entry passes the same checks as an entry of our own images. Resource
// forks, attribute streams and the file systems' private folders are left out.
// Throws ToolError.
void ExtractUdifImage(int imageFd, int folderFd, const PathInFolder& where, int rootFd);

// Removes the private folders that attaches at the mount point named name in
// folderFd left when they were cut short (killed while 7zz ran, say). Throws
// ToolError.
void RemoveLeftOverExtractions(int folderFd, const std::string& name);

}  // namespace diskimage
