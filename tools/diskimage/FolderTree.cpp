/*
 * Lists, opens and empties folders through open descriptors, and splits a path for such calls.
 * Names are resolved relative to a descriptor, so renaming a parent folder in the meantime does
 * not redirect the work. RemoveFolderContents uses FolderEntries and calls itself for each
 * subfolder; failures are reported as ToolError.
 */
#include "tools/diskimage/FolderTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <span>
#include <utility>

#include "platform/DirectoryStream.h"
#include "platform/OpenBeneath.h"
#include "tools/diskimage/ToolError.h"

namespace diskimage {
namespace {

// O_NOFOLLOW and O_DIRECTORY make the open fail on a link or a file, and O_CLOEXEC keeps the
// descriptor from programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// Read through a duplicate of the descriptor.
std::vector<std::string> FolderEntries(int folderFd) {
    // The stream takes ownership of the descriptor it is given; the duplicate leaves folderFd open
    // for the caller.
    auto folder = platform::DirectoryStream::Open(UniqueFd(fcntl(folderFd, F_DUPFD_CLOEXEC, 0)));
    if (!folder) {
        ThrowSystemError("cannot read folder", folder.error());
    }
    auto names = folder->names();
    if (!names) {
        ThrowSystemError("cannot read folder", names.error());
    }
    return std::move(*names);
}

UniqueFd OpenFolderBeneath(int baseFd, const std::vector<std::string>& components, size_t count) {
    // count must not exceed components.size(), as first() requires.
    auto folder = platform::OpenFolderBeneath(baseFd, std::span(components).first(count));
    if (folder) {
        return std::move(*folder);
    }
    const platform::BeneathError& failure = folder.error();
    if (!failure.component) {
        ThrowSystemError("cannot open folder", failure.error);
    }
    // The error carries the index of the component that failed, which lets the message name it.
    const std::string& component = components[*failure.component];
    if (failure.linkOrFileInTheWay()) {
        throw ToolError("refusing path through a symbolic link or file: \"" + component + "\"");
    }
    ThrowSystemError("cannot open folder \"" + component + "\"", failure.error);
}

void RemoveFolderContents(int folderFd) {
    struct stat folderInfo {};
    if (fstat(folderFd, &folderInfo) != 0) {
        ThrowSystemError("cannot inspect folder");
    }
    // Entries can be removed only from a folder that is writable and searchable for its owner.
    fchmod(folderFd, 0700);
    // The names are collected before the first removal, so deleting does not disturb the listing.
    for (const std::string& name : FolderEntries(folderFd)) {
        struct stat info {};
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ThrowSystemError("cannot inspect \"" + name + "\"");
        }
        if (S_ISDIR(info.st_mode)) {
            // A different device number marks a mount point, which is refused before it is opened.
            if (info.st_dev != folderInfo.st_dev) {
                throw ToolError("refusing to remove another file system mounted at \"" + name + "\"");
            }
            UniqueFd child(openat(folderFd, name.c_str(), kFolderFlags));
            if (!child.valid()) {
                ThrowSystemError("cannot open folder \"" + name + "\"");
            }
            RemoveFolderContents(child.get());
        }
        // A folder is empty by now, as rmdir demands, and needs AT_REMOVEDIR; files and links are
        // unlinked without following them.
        if (unlinkat(folderFd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            ThrowSystemError("cannot remove \"" + name + "\"");
        }
    }
}

PathInFolder SplitLastComponent(const std::string& path) {
    std::string trimmed = path;
    // "/mnt/vol//" becomes "/mnt" and "vol", "/vol" becomes "/" and "vol", and a bare "vol" gets
    // the folder ".". A lone "/" is kept, ends with an empty name and is refused below.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    PathInFolder split;
    if (slash == std::string::npos) {
        split = {".", trimmed};
    } else {
        split = {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
    }
    if (split.name.empty() || split.name == "." || split.name == "..") {
        throw ToolError("not usable as a mount point: " + path);
    }
    return split;
}

}  // namespace diskimage
