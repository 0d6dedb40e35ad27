#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace diskimage {

// The note that attach leaves beside a mount point, ".<name>.corvana-volume" in
// the same folder: the device and inode of the folder it made. Detach removes
// only a folder that matches its note, so a path that now names another folder
// (a home folder, one swapped in) is left alone.
struct VolumeIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static VolumeIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
    bool operator==(const VolumeIdentity&) const = default;
};

// Writes the note for name in the open folder, replacing a stale one.
void WriteVolumeRecord(int folderFd, const std::string& name, VolumeIdentity identity);
// The note for name, or nothing when there is none or it cannot be read.
std::optional<VolumeIdentity> ReadVolumeRecord(int folderFd, const std::string& name);
void RemoveVolumeRecord(int folderFd, const std::string& name);

}  // namespace diskimage
