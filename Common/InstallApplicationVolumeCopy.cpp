#include "Common/InstallApplicationVolumeCopy.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "Common/SystemHelpers.h"
#include "platform/DirectoryStream.h"
#include "platform/FileMetadata.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessIdentity.h"

namespace {

constexpr mode_t kOwnerWrite = 0200;

bool IsFolderOrFile(const platform::ItemMetadata& info) {
    return info.kind == platform::ItemKind::Folder || info.kind == platform::ItemKind::File;
}

// Whether source is this user's, inside a volume of the private volumes folder.
bool IsInOwnVolume(const std::string& source) {
    const std::optional<std::string> volumes = VolumesFolder();
    if (!volumes || !source.starts_with(*volumes + "/")) {
        return false;
    }
    const platform::Expected<platform::ItemMetadata> info =
        platform::ReadMetadata(source, platform::FinalLink::Examine);
    return info && info->owner == platform::EffectiveUserId();
}

// The mode bits of path, or nothing when it is not a folder or file.
std::optional<mode_t> WritableMode(const std::string& path) {
    const platform::Expected<platform::ItemMetadata> info = platform::ReadMetadata(path, platform::FinalLink::Examine);
    if (!info || !IsFolderOrFile(*info)) {
        return std::nullopt;
    }
    return info->permissions;
}

// A rename needs write permission on the folder that holds the item and, for a
// folder that changes parents, on the folder itself; the volume grants neither,
// so both are granted for the rename and the volume's folder gets its mode back.
bool MoveOut(const std::string& source, const std::string& destination) {
    const std::string parent = platform::DeletingLastPathComponent(source);
    const std::optional<mode_t> parentMode = WritableMode(parent);
    const std::optional<mode_t> sourceMode = WritableMode(source);
    if (!parentMode || platform::ItemExists(destination)) {
        return false;
    }
    (void)platform::SetPermissions(parent, *parentMode | kOwnerWrite);
    if (sourceMode) {
        (void)platform::SetPermissions(source, *sourceMode | kOwnerWrite);
    }
    const bool moved = std::rename(source.c_str(), destination.c_str()) == 0;
    (void)platform::SetPermissions(parent, *parentMode);
    if (!moved && sourceMode) {
        (void)platform::SetPermissions(source, *sourceMode);
    }
    return moved;
}

// Puts a copy of its own in the place of a file that has other names too.
bool SeparateFile(const std::string& path) {
    const std::string copy = path + "." + GenerateUUID();
    if (!platform::CopyItem(path, copy)) {
        return false;
    }
    if (std::rename(copy.c_str(), path.c_str()) != 0) {
        (void)platform::RemoveItem(copy);
        return false;
    }
    return true;
}

// The folder name in parentFd, never through a link; the error says why it cannot be read.
platform::Expected<platform::DirectoryStream> OpenFolder(int parentFd, const std::string& name) {
    return platform::DirectoryStream::OpenAt(parentFd, name);
}

bool MakeOwn(int parentFd, const std::string& name, const std::string& path);

bool MakeContentsOwn(platform::DirectoryStream& folder, const std::string& path) {
    const platform::Expected<std::vector<std::string>> names = folder.names();
    if (!names) {
        return false;
    }
    bool own = true;
    for (const std::string& child : *names) {
        own = MakeOwn(folder.descriptor(), child, path + "/" + child) && own;
    }
    return own;
}

// A copy needs to read every file and to list and enter every folder; what was
// moved must pass the same test, so that both ways refuse the same items.
bool CouldBeCopied(int parentFd, const std::string& name, const platform::ItemMetadata& info) {
    if (!IsFolderOrFile(info)) {
        return true;
    }
    const platform::Access needed =
        info.kind == platform::ItemKind::Folder ? platform::Access::ReadAndEnter : platform::Access::Read;
    return platform::HasAccessAt(parentFd, name, needed);
}

// The owner's write bit on each folder and file, a copy of its own for each file
// that has other names; links stay as they are. False when an item could not
// have been copied, or a file keeps another name.
bool MakeOwn(int parentFd, const std::string& name, const std::string& path) {
    const platform::Expected<platform::ItemMetadata> info = platform::ReadMetadataAt(parentFd, name);
    if (!info || !CouldBeCopied(parentFd, name, *info)) {
        return false;
    }
    const bool isFolder = info->kind == platform::ItemKind::Folder;
    if (info->kind == platform::ItemKind::File && info->linkCount > 1 && !SeparateFile(path)) {
        return false;
    }
    if (IsFolderOrFile(*info) && (info->permissions & kOwnerWrite) == 0) {
        (void)platform::SetPermissionsAt(parentFd, name, info->permissions | kOwnerWrite);
    }
    if (!isFolder) {
        return true;
    }
    platform::Expected<platform::DirectoryStream> folder = OpenFolder(parentFd, name);
    const bool own = folder && MakeContentsOwn(*folder, path);
    // A file copied in its own place changed the folder's times; they stay the image's.
    (void)platform::SetTimesAt(parentFd, name, info->accessed, info->modified);
    return own;
}

bool MakeTreeOwn(const std::string& root) {
    const platform::Expected<platform::DirectoryStream> parent =
        platform::DirectoryStream::OpenPath(platform::DeletingLastPathComponent(root));
    return parent && MakeOwn(parent->descriptor(), platform::LastPathComponent(root), root);
}

}  // namespace

bool TakeOutOfVolume(const std::string& source, const std::string& destination) {
    const bool moved = IsInOwnVolume(source) && MoveOut(source, destination);
    if (!moved && !platform::CopyItem(source, destination)) {
        return false;
    }
    return MakeTreeOwn(destination);
}
