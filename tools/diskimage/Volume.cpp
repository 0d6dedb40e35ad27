/*
 * Attaching unpacks an image into a newly made folder, and detaching deletes that folder again.
 * The link between the two is a record filed under the mount point's name: attach begins it before
 * the folder exists and completes it with the folder's identity, and detach deletes a filled
 * folder only if its identity matches. Both resolve the containing folder once and then work
 * relative to its descriptor.
 */
#include "tools/diskimage/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/UniqueFd.h"
#include "tools/diskimage/ArchiveHandle.h"
#include "tools/diskimage/FolderTree.h"
#include "tools/diskimage/ToolError.h"
#include "tools/diskimage/UdifImage.h"
#include "tools/diskimage/VolumeExtractor.h"
#include "tools/diskimage/VolumeRecord.h"

namespace diskimage {

using platform::UniqueFd;

namespace {

constexpr size_t kReadBlockSize = 1 << 20;
// With O_NOFOLLOW and O_DIRECTORY the open fails if a symbolic link or a plain file has taken the
// mount point's name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The file type is checked on the open descriptor, so the file that was checked is also the one
// read later.
UniqueFd OpenImage(const std::string& imagePath) {
    UniqueFd fd(open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
        ThrowSystemError("cannot open image " + imagePath);
    }
    if (!S_ISREG(info.st_mode)) {
        throw ToolError("not an image file: " + imagePath);
    }
    return fd;
}

UniqueFd OpenContainingFolder(const PathInFolder& where, const std::string& mountPoint) {
    UniqueFd fd(open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        ThrowSystemError("cannot open the folder of " + mountPoint);
    }
    return fd;
}

void ExtractImage(int imageFd, int rootFd) {
    ArchiveReader reader(archive_read_new());
    // ISO 9660 is the one format enabled, so libarchive rejects other input. It reads from the
    // descriptor's current offset, which must therefore still be at the start of the image.
    if (!reader || archive_read_support_format_iso9660(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), imageFd, kReadBlockSize) != ARCHIVE_OK) {
        const char* message = reader ? archive_error_string(reader.get()) : nullptr;
        throw ToolError(std::string("cannot read image: ") + (message ? message : "unknown error"));
    }
    VolumeExtractor(rootFd).ExtractAll(reader.get());
}

// Undoes a failed attach: the tree, the mount point and its note go.
void RemoveVolume(int folderFd, const std::string& name, int rootFd) {
    try {
        RemoveFolderContents(rootFd);
    } catch (const ToolError&) {
        // Whatever is left keeps the mount point; it is still ours to detach.
        return;
    }
    // The record goes only after the folder is gone; if the folder can't be removed, a later
    // detach still finds its record.
    if (unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) {
        RemoveVolumeRecord(folderFd, name);
    }
}

}  // namespace

void AttachImage(const std::string& imagePath, const std::string& mountPoint) {
    // The umask would also cut read and execute bits: under 077, a file created with 0555 would
    // end up as 0500.
    umask(0);  // modes come from the image, less write bits
    const UniqueFd imageFd = OpenImage(imagePath);
    const PathInFolder where = SplitLastComponent(mountPoint);
    const UniqueFd folderFd = OpenContainingFolder(where, mountPoint);
    struct stat existing {};
    // Looking at the name itself makes a dangling link count as existing. This has to come before
    // the record is begun, so that the record of a volume already attached here is not disturbed.
    if (fstatat(folderFd.get(), where.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        throw ToolError("mount point already exists: " + mountPoint);
    }
    const UniqueFd recordFd = BeginVolumeRecord(folderFd.get(), where.name);
    if (mkdirat(folderFd.get(), where.name.c_str(), 0700) != 0) {
        // Removing the record may change errno, which both the EEXIST test and the error message
        // still need.
        const int error = errno;
        RemoveVolumeRecord(folderFd.get(), where.name);
        errno = error;
        if (errno == EEXIST) {
            throw ToolError("mount point already exists: " + mountPoint);
        }
        ThrowSystemError("cannot create mount point " + mountPoint);
    }
    UniqueFd rootFd(openat(folderFd.get(), where.name.c_str(), kFolderFlags));
    struct stat rootInfo {};
    if (!rootFd.valid() || fstat(rootFd.get(), &rootInfo) != 0) {
        ThrowSystemError("cannot open mount point " + mountPoint);
    }
    try {
        // The identity is noted before the first entry is written, so a half-filled tree left by a
        // killed attach can still be detached.
        CompleteVolumeRecord(recordFd.get(), VolumeIdentity::Of(rootInfo));
        if (IsUdifImage(imageFd.get())) {
            ExtractUdifImage(imageFd.get(), folderFd.get(), where, rootFd.get());
        } else {
            ExtractImage(imageFd.get(), rootFd.get());
        }
    } catch (const ToolError&) {
        // RemoveVolume swallows its own ToolError, so the caller gets the error that stopped the
        // extraction.
        RemoveVolume(folderFd.get(), where.name, rootFd.get());
        throw;
    }
}

void DetachVolume(const std::string& mountPoint) {
    const PathInFolder where = SplitLastComponent(mountPoint);
    const UniqueFd folderFd = OpenContainingFolder(where, mountPoint);
    // Done before the record is read, so leftovers go even if the mount point is refused below.
    RemoveLeftOverExtractions(folderFd.get(), where.name);
    const std::optional<VolumeRecord> recorded = ReadVolumeRecord(folderFd.get(), where.name);
    if (!recorded) {
        throw ToolError("no volume attached at " + mountPoint);
    }
    struct stat info {};
    // The folder is already gone, so the stale record is dropped and would not mislead a later
    // call.
    if (fstatat(folderFd.get(), where.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        RemoveVolumeRecord(folderFd.get(), where.name);
        throw ToolError("no volume attached at " + mountPoint);
    }
    if (!recorded->identity) {
        // An attach cut short before it noted its folder: that folder is still empty.
        if (unlinkat(folderFd.get(), where.name.c_str(), AT_REMOVEDIR) != 0) {
            throw ToolError("not a volume attached by this tool: " + mountPoint);
        }
        RemoveVolumeRecord(folderFd.get(), where.name);
        return;
    }
    // Checked again through the open descriptor, so a folder swapped in meanwhile is not touched.
    UniqueFd rootFd(openat(folderFd.get(), where.name.c_str(), kFolderFlags));
    if (!rootFd.valid() || fstat(rootFd.get(), &info) != 0 || !(VolumeIdentity::Of(info) == *recorded->identity)) {
        throw ToolError("not a volume attached by this tool: " + mountPoint);
    }
    // Contents, folder, record: a detach cut short at any point still finds the record and can be
    // repeated. If just the record is left, the ENOENT branch above clears it.
    RemoveFolderContents(rootFd.get());
    if (unlinkat(folderFd.get(), where.name.c_str(), AT_REMOVEDIR) != 0) {
        ThrowSystemError("cannot remove mount point " + mountPoint);
    }
    RemoveVolumeRecord(folderFd.get(), where.name);
}

}  // namespace diskimage
