#include "Common/InstallApplicationVolumeCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "Common/SystemHelpers.h"
#include "platform/DirectoryStream.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace {

// Whether source is this user's, inside a volume of the private volumes folder.
bool IsInOwnVolume(const std::string& source) {
    const std::optional<std::string> volumes = VolumesFolder();
    struct stat info {};
    return volumes && source.starts_with(*volumes + "/") && lstat(source.c_str(), &info) == 0 &&
           info.st_uid == geteuid();
}

// The mode bits of path, or nothing when it is not a folder or file.
std::optional<mode_t> WritableMode(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
        return std::nullopt;
    }
    return info.st_mode & 07777;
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
    chmod(parent.c_str(), *parentMode | S_IWUSR);
    if (sourceMode) {
        chmod(source.c_str(), *sourceMode | S_IWUSR);
    }
    const bool moved = std::rename(source.c_str(), destination.c_str()) == 0;
    chmod(parent.c_str(), *parentMode);
    if (!moved && sourceMode) {
        chmod(source.c_str(), *sourceMode);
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
    return platform::DirectoryStream::Open(
        platform::UniqueFd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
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
bool CouldBeCopied(int parentFd, const std::string& name, const struct stat& info) {
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return true;
    }
    const int needed = S_ISDIR(info.st_mode) ? R_OK | X_OK : R_OK;
    return faccessat(parentFd, name.c_str(), needed, AT_EACCESS) == 0;
}

// The owner's write bit on each folder and file, a copy of its own for each file
// that has other names; links stay as they are. False when an item could not
// have been copied, or a file keeps another name.
bool MakeOwn(int parentFd, const std::string& name, const std::string& path) {
    struct stat info {};
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !CouldBeCopied(parentFd, name, info)) {
        return false;
    }
    const bool isFolder = S_ISDIR(info.st_mode);
    if (S_ISREG(info.st_mode) && info.st_nlink > 1 && !SeparateFile(path)) {
        return false;
    }
    if ((isFolder || S_ISREG(info.st_mode)) && (info.st_mode & S_IWUSR) == 0) {
        fchmodat(parentFd, name.c_str(), (info.st_mode & 07777) | S_IWUSR, 0);
    }
    if (!isFolder) {
        return true;
    }
    platform::Expected<platform::DirectoryStream> folder = OpenFolder(parentFd, name);
    const bool own = folder && MakeContentsOwn(*folder, path);
    // A file copied in its own place changed the folder's times; they stay the image's.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    utimensat(parentFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return own;
}

bool MakeTreeOwn(const std::string& root) {
    const platform::Expected<platform::DirectoryStream> parent =
        OpenFolder(AT_FDCWD, platform::DeletingLastPathComponent(root));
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
