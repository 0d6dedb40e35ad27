#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/DirectoryStream.h"
#include "platform/FileIo.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"

namespace platform {
namespace {

// The entries of the folder that fd opens (taking it over); nothing when it
// cannot be opened or read.
std::optional<std::vector<std::string>> FolderNames(UniqueFd fd) {
    auto folder = DirectoryStream::Open(std::move(fd));
    if (!folder) return std::nullopt;
    return ValueOrNothing(folder->names());
}

UniqueFd OpenFolderAt(int parent, const std::string& name) {
    return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes name inside the folder parent, descending into folders without ever
// following a link.
bool RemoveAt(int parent, const std::string& name) {
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    {
        auto folder = DirectoryStream::Open(OpenFolderAt(parent, name));
        if (!folder) return false;
        const auto names = folder->names();
        if (!names) return false;
        for (const std::string& child : *names) {
            if (!RemoveAt(folder->descriptor(), child)) return false;
        }
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool SetTimes(int parent, const std::string& name, const struct stat& source) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    return utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyLinkAt(const std::string& source, int parent, const std::string& name, const struct stat& status) {
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(source.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    if (symlinkat(target.c_str(), parent, name.c_str()) != 0) return false;
    SetTimes(parent, name, status);
    return true;
}

bool CopyFileAt(const std::string& source, int parent, const std::string& name) {
    UniqueFd from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!from.valid() || fstat(from.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    UniqueFd to(openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) return false;
    const timespec times[2] = {status.st_atim, status.st_mtim};
    return CopyAll(from.get(), to.get()) && fchmod(to.get(), status.st_mode & 07777) == 0 &&
           futimens(to.get(), times) == 0;
}

bool CopyAt(const std::string& source, int parent, const std::string& name);

bool CopyFolderAt(const std::string& source, int parent, const std::string& name, const struct stat& status) {
    if (mkdirat(parent, name.c_str(), 0700) != 0) return false;
    {
        const auto names = FolderNames(UniqueFd(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        const UniqueFd copy = OpenFolderAt(parent, name);
        if (!names || !copy.valid()) return false;
        for (const std::string& child : *names) {
            if (!CopyAt(source + "/" + child, copy.get(), child)) return false;
        }
    }
    // The mode goes on last, so that a read-only folder can still be filled.
    return fchmodat(parent, name.c_str(), status.st_mode & 07777, 0) == 0 && SetTimes(parent, name, status);
}

bool CopyAt(const std::string& source, int parent, const std::string& name) {
    struct stat status {};
    if (lstat(source.c_str(), &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) return CopyLinkAt(source, parent, name, status);
    if (S_ISREG(status.st_mode)) return CopyFileAt(source, parent, name);
    if (S_ISDIR(status.st_mode)) return CopyFolderAt(source, parent, name, status);
    errno = ENOTSUP;
    return false;
}

// The folder that holds path, and the entry's name in it.
std::pair<std::string, std::string> SplitParent(const std::string& path) {
    std::string parent = DeletingLastPathComponent(path);
    if (parent.empty()) parent = ".";
    return {parent, LastPathComponent(path)};
}

bool RemovePath(const std::string& path) {
    const auto [parentPath, name] = SplitParent(path);
    if (name == "/" || name == "." || name == "..") return false;
    const UniqueFd parent = OpenFolder(parentPath);
    return parent.valid() && RemoveAt(parent.get(), name);
}

}  // namespace

bool FileExists(const std::string& path, bool* isDirectory) {
    struct stat status {};
    const bool exists = !path.empty() && stat(path.c_str(), &status) == 0;
    if (isDirectory) *isDirectory = exists && S_ISDIR(status.st_mode);
    return exists;
}

bool ItemExists(const std::string& path) {
    struct stat status {};
    return !path.empty() && lstat(path.c_str(), &status) == 0;
}

bool IsDirectory(const std::string& path) {
    bool isDirectory = false;
    return FileExists(path, &isDirectory) && isDirectory;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat status {};
    return !path.empty() && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool CreateDirectory(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0777) == 0; }

bool CreatePrivateDirectory(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0700) == 0; }

bool RemoveItem(const std::string& path) {
    if (path.empty()) return false;
    RemovePath(path);
    return !ItemExists(path);
}

bool CopyItem(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty() || ItemExists(destination)) return false;
    const auto [parentPath, name] = SplitParent(destination);
    const UniqueFd parent = OpenFolder(parentPath);
    if (!parent.valid()) return false;
    if (CopyAt(source, parent.get(), name)) return true;
    const int error = errno;
    RemoveAt(parent.get(), name);  // never leave half a copy behind
    errno = error;
    return false;
}

bool MoveItem(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return false;
    if (rename(source.c_str(), destination.c_str()) == 0) return true;
    if (errno != EXDEV) return false;

    // Across file systems: a whole copy under a temporary name next to the
    // destination, renamed into place, so the destination appears complete or not at all.
    const auto [parentPath, name] = SplitParent(destination);
    const std::string temporary = AppendPathComponent(parentPath, "." + name + "." + GenerateUuidString());
    if (!CopyItem(source, temporary)) return false;
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        RemoveItem(temporary);
        errno = error;
        return false;
    }
    if (!RemoveItem(source)) {
        LogFormat("MoveItem: copied %@ to %@ but could not remove the original", source, destination);
        return false;
    }
    return true;
}

bool CreateSymbolicLink(const std::string& path, const std::string& target) {
    return !path.empty() && symlink(target.c_str(), path.c_str()) == 0;
}

bool IsDeletableFile(const std::string& path) {
    struct stat entry {};
    if (path.empty() || lstat(path.c_str(), &entry) != 0) return false;
    const std::string parentPath = SplitParent(path).first;
    struct stat parent {};
    if (stat(parentPath.c_str(), &parent) != 0) return false;
    if (faccessat(AT_FDCWD, parentPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    if ((parent.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = geteuid();
    return user == 0 || entry.st_uid == user || parent.st_uid == user;
}

std::optional<std::vector<std::string>> DirectoryContents(const std::string& path) {
    return FolderNames(OpenFolder(path));
}

namespace {

bool CollectSubpaths(UniqueFd folderDescriptor, const std::string& prefix, std::vector<std::string>& result) {
    auto folder = DirectoryStream::Open(std::move(folderDescriptor));
    if (!folder) return false;
    const auto names = folder->names();
    if (!names) return false;
    for (const std::string& name : *names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        result.push_back(relative);
        struct stat status {};
        if (fstatat(folder->descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(status.st_mode) && !CollectSubpaths(OpenFolderAt(folder->descriptor(), name), relative, result)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> Subpaths(const std::string& path) {
    std::vector<std::string> result;
    if (!CollectSubpaths(OpenFolder(path), "", result)) return std::nullopt;
    return result;
}

std::optional<std::string> ReadFileContents(const std::string& path) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    return ValueOrNothing(ReadAll(file.get()));
}

bool WriteFileAtomically(const std::string& path, std::string_view contents) {
    if (path.empty()) return false;
    const auto [folder, name] = SplitParent(path);
    return WriteFileAtomically(path, contents, AppendPathComponent(folder, "." + name + "." + GenerateUuidString()));
}

bool WriteFileAtomically(const std::string& path, std::string_view contents, const std::string& temporary) {
    if (path.empty() || temporary.empty()) return false;
    const std::string folder = SplitParent(path).first;
    bool written = false;
    {
        const UniqueFd file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) return false;
        written = WriteAll(file.get(), contents) && fsync(file.get()) == 0;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    const UniqueFd parent = OpenFolder(folder);
    if (parent.valid()) fsync(parent.get());  // makes the rename itself durable
    return true;
}

}  // namespace platform
