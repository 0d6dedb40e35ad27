/*
 * Answers what the file system records about an item, and changes its permission bits and times.
 * Each reader makes one call of the stat family and passes the result to MetadataOf, which gives
 * either an ItemMetadata or the system's error; the setters go through StatusOf in the same way.
 * OnSameFileSystem builds on ReadMetadata and then compares mounts.
 */
#include "platform/FileMetadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <optional>

namespace platform {

namespace {

// The identity of the mount through which path (links followed) is seen.
std::optional<std::uint64_t> MountIdentity(const std::string& path) {
    struct statx info {};
    // A kernel that does not know this field can still answer success, so the bit in stx_mask
    // tells whether stx_mnt_id was filled.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) != 0 || (info.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return info.stx_mnt_id;
}

ItemKind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return ItemKind::Folder;
    if (S_ISREG(mode)) return ItemKind::File;
    if (S_ISLNK(mode)) return ItemKind::SymbolicLink;
    return ItemKind::Other;
}

// Has to run right after the stat call, before anything else changes errno. status is a reference,
// so a call written as the neighbouring argument has filled it by the time the body reads it.
Expected<ItemMetadata> MetadataOf(int answer, const struct stat& status) {
    if (answer != 0) return LastSystemFailure();
    // The mask drops the bits that tell the kind: 0100644 becomes 0644, while the set-user-ID,
    // set-group-ID and sticky bits stay.
    return ItemMetadata{KindOfMode(status.st_mode),
                        static_cast<mode_t>(status.st_mode & 07777),
                        status.st_uid,
                        status.st_nlink,
                        status.st_dev,
                        status.st_size,
                        status.st_atim,
                        status.st_mtim};
}

Status StatusOf(int answer) {
    if (answer != 0) return LastSystemFailure();
    return {};
}

int AccessMode(Access access) {
    switch (access) {
        case Access::Read: return R_OK;
        case Access::ReadAndEnter: return R_OK | X_OK;
        case Access::Run: return X_OK;
    }
    // Reached only by a value outside the enumeration, which then asks for every right.
    return R_OK | W_OK | X_OK;
}

}  // namespace

Expected<ItemMetadata> ReadMetadata(const std::string& path, FinalLink link) {
    struct stat status {};
    const int answer = link == FinalLink::Follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    return MetadataOf(answer, status);
}

Expected<ItemMetadata> ReadMetadataAt(int folderFd, const std::string& name) {
    struct stat status {};
    return MetadataOf(fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW), status);
}

Expected<ItemMetadata> ReadMetadataOfDescriptor(int fd) {
    struct stat status {};
    return MetadataOf(fstat(fd, &status), status);
}

Status SetPermissions(const std::string& path, mode_t permissions) {
    return StatusOf(chmod(path.c_str(), permissions));
}

Status SetPermissionsAt(int folderFd, const std::string& name, mode_t permissions) {
    return StatusOf(fchmodat(folderFd, name.c_str(), permissions, 0));
}

Status SetTimesAt(int folderFd, const std::string& name, timespec accessed, timespec modified) {
    const timespec times[2] = {accessed, modified};
    return StatusOf(utimensat(folderFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// With a null pointer utime(2) sets the present time, for which write access is enough without
// owning the file.
Status SetTimesToNow(const std::string& path) { return StatusOf(utime(path.c_str(), nullptr)); }

bool HasAccessAt(int folderFd, const std::string& name, Access access) {
    return faccessat(folderFd, name.c_str(), AccessMode(access), AT_EACCESS) == 0;
}

bool HasAccess(const std::string& path, Access access) { return HasAccessAt(AT_FDCWD, path, access); }

bool OnSameFileSystem(const std::string& a, const std::string& b) {
    const Expected<ItemMetadata> first = ReadMetadata(a, FinalLink::Follow);
    const Expected<ItemMetadata> second = ReadMetadata(b, FinalLink::Follow);
    if (!first || !second || first->device != second->device) return false;
    // rename(2) refuses to cross mounts even of one device; a kernel that tells
    // no mount identity leaves the device to decide.
    const std::optional<std::uint64_t> firstMount = MountIdentity(a);
    const std::optional<std::uint64_t> secondMount = MountIdentity(b);
    // Mounts 30 and 41 give false; 30 and an unknown one give true.
    return !firstMount || !secondMount || *firstMount == *secondMount;
}

}  // namespace platform
