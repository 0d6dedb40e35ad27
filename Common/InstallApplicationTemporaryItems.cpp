/*
 * Ties cleanup to object lifetime: the constructors only settle a path, and the destructors remove
 * or detach what is there, whether or not attach was called or succeeded.
 */
#include "Common/InstallApplicationTemporaryItems.h"

#include "Common/SystemHelpers.h"
#include "platform/Files.h"
#include "platform/Paths.h"

RemovalOnExit::~RemovalOnExit() {
    if (platform::ItemExists(path_)) {
        platform::RemoveItem(path_);
    }
}

DiskImageAttachment::DiskImageAttachment(std::string_view prefix, std::string_view uuid) {
    if (const auto volumes = platform::VolumesDirectory()) {
        mountPoint_ = platform::AppendPathComponent(*volumes, std::string(prefix) + std::string(uuid));
    }
}

DiskImageAttachment::~DiskImageAttachment() {
    if (!mountPoint_) {
        return;
    }
    // An exception that leaves a destructor ends the process, so it stops here.
    try {
        UnmountDiskImage(*mountPoint_);
    } catch (...) {
        // A detach that cannot even start leaves nothing more to undo here.
    }
}

bool DiskImageAttachment::attach(const std::string& imagePath) {
    return mountPoint_ && MountDiskImage(imagePath, *mountPoint_);
}
