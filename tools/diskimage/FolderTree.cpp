#include "tools/diskimage/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "tools/diskimage/ToolError.h"

namespace diskimage {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// Read through a duplicate of the descriptor.
std::vector<std::string> FolderEntries(int folderFd) {
    const int copy = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        ThrowSystemError("cannot read folder");
    }
    DIR* dir = fdopendir(copy);
    if (!dir) {
        ::close(copy);
        ThrowSystemError("cannot read folder");
    }
    rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

UniqueFd OpenFolderBeneath(int baseFd, const std::vector<std::string>& components, size_t count) {
    UniqueFd current(fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        ThrowSystemError("cannot open folder");
    }
    for (size_t i = 0; i < count; ++i) {
        UniqueFd next(openat(current.get(), components[i].c_str(), kFolderFlags));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) {
                throw ToolError("refusing path through a symbolic link or file: \"" + components[i] + "\"");
            }
            ThrowSystemError("cannot open folder \"" + components[i] + "\"");
        }
        current = std::move(next);
    }
    return current;
}

void RemoveFolderContents(int folderFd) {
    struct stat folderInfo {};
    if (fstat(folderFd, &folderInfo) != 0) {
        ThrowSystemError("cannot inspect folder");
    }
    fchmod(folderFd, 0700);
    for (const std::string& name : FolderEntries(folderFd)) {
        struct stat info {};
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ThrowSystemError("cannot inspect \"" + name + "\"");
        }
        if (S_ISDIR(info.st_mode)) {
            if (info.st_dev != folderInfo.st_dev) {
                throw ToolError("refusing to remove another file system mounted at \"" + name + "\"");
            }
            UniqueFd child(openat(folderFd, name.c_str(), kFolderFlags));
            if (!child.valid()) {
                ThrowSystemError("cannot open folder \"" + name + "\"");
            }
            RemoveFolderContents(child.get());
        }
        if (unlinkat(folderFd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            ThrowSystemError("cannot remove \"" + name + "\"");
        }
    }
}

PathInFolder SplitLastComponent(const std::string& path) {
    std::string trimmed = path;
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
