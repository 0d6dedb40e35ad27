#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace diskimage {

using platform::UniqueFd;

// The note that attach leaves beside a mount point, ".<name>.corvana-volume" in
// the same folder: the device and inode of the folder it made. Detach removes
// only a folder that matches its note, so a path that now names another folder
// (a home folder, one swapped in) is left alone. The note is begun, empty, before
// the folder is made and completed right after, so that an attach cut short at
// any point leaves a note for whatever it made.
struct VolumeIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static VolumeIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
    bool operator==(const VolumeIdentity&) const = default;
};

struct VolumeRecord {
    // Nothing: the attach did not get to note its folder, so it put nothing in it.
    std::optional<VolumeIdentity> identity;
};

// Begins the note for name in the open folder, replacing a stale one; answers
// the open note, for CompleteVolumeRecord.
UniqueFd BeginVolumeRecord(int folderFd, const std::string& name);
void CompleteVolumeRecord(int recordFd, VolumeIdentity identity);
// The note for name, or nothing when there is none or it cannot be opened.
std::optional<VolumeRecord> ReadVolumeRecord(int folderFd, const std::string& name);
void RemoveVolumeRecord(int folderFd, const std::string& name);

}  // namespace diskimage
