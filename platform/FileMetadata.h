#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "platform/Expected.h"

namespace platform {

// What the file system keeps about an item beside its contents (stat(2)): its
// kind, owner, permission bits, names and times, and the setting of the bits
// and times. The *At forms take the item by its name in an open folder and never
// follow a symbolic link at that name.

enum class ItemKind { Folder, File, SymbolicLink, Other };

struct ItemMetadata {
    ItemKind kind = ItemKind::Other;
    mode_t permissions = 0;  // the permission bits of the mode (07777)
    uid_t owner = 0;
    nlink_t linkCount = 0;  // the number of names of the item
    dev_t device = 0;       // the file system that holds it
    off_t size = 0;
    timespec accessed{};
    timespec modified{};
};

// Whether a symbolic link at the end of a path is followed or is the item itself.
enum class FinalLink { Follow, Examine };

[[nodiscard]] Expected<ItemMetadata> ReadMetadata(const std::string& path, FinalLink link);
[[nodiscard]] Expected<ItemMetadata> ReadMetadataAt(int folderFd, const std::string& name);
// The file open on the descriptor.
[[nodiscard]] Expected<ItemMetadata> ReadMetadataOfDescriptor(int fd);

// Follows a symbolic link at path.
[[nodiscard]] Status SetPermissions(const std::string& path, mode_t permissions);
[[nodiscard]] Status SetPermissionsAt(int folderFd, const std::string& name, mode_t permissions);
// A symbolic link's own times, when name is one.
[[nodiscard]] Status SetTimesAt(int folderFd, const std::string& name, timespec accessed, timespec modified);
// Both times to the present; follows a symbolic link at path.
[[nodiscard]] Status SetTimesToNow(const std::string& path);

// What a check of access asks for: reading, for a folder reading its names and
// entering it, or for a file running it.
enum class Access { Read, ReadAndEnter, Run };
// Whether this process, with its effective user and groups, has that access.
bool HasAccessAt(int folderFd, const std::string& name, Access access);
// The same for path, following a symbolic link at it.
bool HasAccess(const std::string& path, Access access);

// Whether both items (symbolic links followed) are on one file system and seen
// through one mount of it, so that one can be renamed into the other's folder: a
// bind mount of a folder of the same file system (a private /tmp, say) counts as
// another. False when either cannot be looked at.
bool OnSameFileSystem(const std::string& a, const std::string& b);

}  // namespace platform
