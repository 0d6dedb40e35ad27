/*
 * Stores a device and inode pair as one line of decimal text in a dot file, reached through an
 * open folder descriptor. The descriptor that begins the note is the one that completes it, and
 * reading tells apart no note, an unfinished one and a full one.
 */
#include "tools/diskimage/VolumeRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "platform/UniqueFd.h"
#include "tools/diskimage/ToolError.h"

namespace diskimage {

using platform::UniqueFd;

namespace {

std::string RecordName(const std::string& name) { return "." + name + ".corvana-volume"; }

}  // namespace

UniqueFd BeginVolumeRecord(int folderFd, const std::string& name) {
    const std::string recordName = RecordName(name);
    // The result is not checked: with nothing to remove this does no harm, and a file that stays
    // makes O_EXCL fail the open below.
    unlinkat(folderFd, recordName.c_str(), 0);
    UniqueFd fd(openat(folderFd, recordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        ThrowSystemError("cannot record the volume");
    }
    return fd;
}

// One write: a kill leaves the note empty or whole.
void CompleteVolumeRecord(int recordFd, VolumeIdentity identity) {
    char text[64];
    // Two 64-bit numbers need at most 20 + 1 + 20 + 1 = 42 characters, so 64 bytes hold the line.
    const int length = std::snprintf(text, sizeof text, "%" PRIuMAX " %" PRIuMAX "\n",
                                     static_cast<uintmax_t>(identity.device), static_cast<uintmax_t>(identity.inode));
    if (pwrite(recordFd, text, length, 0) != length) {
        ThrowSystemError("cannot record the volume");
    }
}

std::optional<VolumeRecord> ReadVolumeRecord(int folderFd, const std::string& name) {
    UniqueFd fd(openat(folderFd, RecordName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    char text[64] = {};
    uintmax_t device = 0;
    uintmax_t inode = 0;
    // One byte is held back so that the zeroed buffer still ends in a null for sscanf. An empty or
    // garbled note gives a record without an identity, not nullopt.
    if (read(fd.get(), text, sizeof text - 1) <= 0 ||
        std::sscanf(text, "%" SCNuMAX " %" SCNuMAX, &device, &inode) != 2) {
        return VolumeRecord{};
    }
    return VolumeRecord{VolumeIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)}};
}

void RemoveVolumeRecord(int folderFd, const std::string& name) { unlinkat(folderFd, RecordName(name).c_str(), 0); }

}  // namespace diskimage
