/*
 * Examines, creates, copies, moves, removes, lists, reads and writes items by path. Removal and
 * copying open the parent folder once and then recurse through RemoveAt and CopyAt with
 * descriptors, so what they delete or create stays tied to the folders that were opened, even if a
 * path above is renamed. Descriptors travel as Expected<UniqueFd>, which lets a failed open pass
 * through OpenStream and FolderNames as an ordinary error. A move across file systems and an
 * atomic write both fill a temporary name first and rename it over the destination at the end.
 */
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

Status InvalidPath() { return Failure(std::errc::invalid_argument); }

Expected<UniqueFd> Opened(int fd) {
    if (fd < 0) return LastSystemFailure();
    return UniqueFd(fd);
}

// Fails when name is a link instead of opening the folder behind it; RemoveAt relies on this to
// stay inside the tree it was given.
Expected<UniqueFd> OpenFolderAt(int parent, const std::string& name) {
    return Opened(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Expected<UniqueFd> OpenFolder(const std::string& path) {
    return Opened(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Expected<DirectoryStream> OpenStream(Expected<UniqueFd> folder) {
    if (!folder) return Failure(folder.error());
    return DirectoryStream::Open(std::move(*folder));
}

// The entries of the folder that folder opens (taking it over).
Expected<std::vector<std::string>> FolderNames(Expected<UniqueFd> folder) {
    Expected<DirectoryStream> stream = OpenStream(std::move(folder));
    if (!stream) return Failure(stream.error());
    return stream->names();
}

// Removes name inside the folder parent, descending into folders without ever
// following a link.
Status RemoveAt(int parent, const std::string& name) {
    // Tried as a plain file first, which also removes a link itself. An entry that is already gone
    // counts as removed.
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    // Linux answers EISDIR for a folder and POSIX names EPERM, so both lead on to the folder case;
    // any other error is final.
    if (errno != EISDIR && errno != EPERM) return LastSystemFailure();
    const std::error_code unlinkError = LastSystemError();
    {
        Expected<DirectoryStream> folder = OpenStream(OpenFolderAt(parent, name));
        // EPERM for a file or link that is no folder: that is the answer.
        if (!folder) {
            const bool noFolder = folder.error() == std::errc::not_a_directory ||
                                  folder.error() == std::errc::too_many_symbolic_link_levels;
            return Failure(noFolder ? unlinkError : folder.error());
        }
        // The list is complete before the first deletion, so the folder is not being read while
        // its entries go.
        const auto names = folder->names();
        if (!names) return Failure(names.error());
        for (const std::string& child : *names) {
            if (Status removed = RemoveAt(folder->descriptor(), child); !removed) return removed;
        }
    }
    // AT_REMOVEDIR takes only an empty folder, so an entry added after the names were read makes
    // this fail.
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    return LastSystemFailure();
}

Status SetTimes(int parent, const std::string& name, const struct stat& source) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return LastSystemFailure();
    return {};
}

Status CopyLinkAt(const std::string& source, int parent, const std::string& name, const struct stat& status) {
    // One byte more than the recorded length, so that a longer target shows itself: for a size of
    // 10 the buffer holds 11, and 11 bytes read means the link has changed. Some file systems,
    // /proc among them, report size 0 for a link; those get 256 bytes.
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(source.c_str(), target.data(), target.size());
    if (length < 0) return LastSystemFailure();
    // Longer than when it was looked at: replaced meanwhile.
    if (static_cast<std::size_t>(length) >= target.size()) return Failure(std::errc::resource_unavailable_try_again);
    target.resize(static_cast<std::size_t>(length));
    if (symlinkat(target.c_str(), parent, name.c_str()) != 0) return LastSystemFailure();
    (void)SetTimes(parent, name, status);
    return {};
}

Status CopyFileAt(const std::string& source, int parent, const std::string& name) {
    const Expected<UniqueFd> from = Opened(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return Failure(from.error());
    struct stat status {};
    if (fstat(from->get(), &status) != 0) return LastSystemFailure();
    // CopyAt judged the path, but this checks the file that was really opened, since the name may
    // have been given to something else in between.
    if (!S_ISREG(status.st_mode)) return Failure(std::errc::not_supported);
    // Readable by its owner alone until the data is in; the source's mode follows at the end.
    // O_EXCL refuses a name that is taken.
    const Expected<UniqueFd> to =
        Opened(openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) return Failure(to.error());
    if (Status copied = CopyAll(from->get(), to->get()); !copied) return copied;
    // These times were read before the copy, as reading can move the source's access time. They
    // are set after the last write, which would otherwise renew the modification time.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (fchmod(to->get(), status.st_mode & 07777) != 0 || futimens(to->get(), times) != 0) return LastSystemFailure();
    return {};
}

Status CopyAt(const std::string& source, int parent, const std::string& name);

Status CopyFolderAt(const std::string& source, int parent, const std::string& name, const struct stat& status) {
    if (mkdirat(parent, name.c_str(), 0700) != 0) return LastSystemFailure();
    {
        const auto names = FolderNames(Opened(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        if (!names) return Failure(names.error());
        const Expected<UniqueFd> copy = OpenFolderAt(parent, name);
        if (!copy) return Failure(copy.error());
        for (const std::string& child : *names) {
            if (Status copied = CopyAt(source + "/" + child, copy->get(), child); !copied) return copied;
        }
    }
    // The mode goes on last, so that a read-only folder can still be filled.
    if (fchmodat(parent, name.c_str(), status.st_mode & 07777, 0) != 0) return LastSystemFailure();
    // Comes after the children, because each entry made inside renews the folder's modification
    // time.
    return SetTimes(parent, name, status);
}

// Goes by lstat, so a link is copied as a link. Pipes, sockets and devices are refused, and one of
// them inside a folder fails the whole copy.
Status CopyAt(const std::string& source, int parent, const std::string& name) {
    struct stat status {};
    if (lstat(source.c_str(), &status) != 0) return LastSystemFailure();
    if (S_ISLNK(status.st_mode)) return CopyLinkAt(source, parent, name, status);
    if (S_ISREG(status.st_mode)) return CopyFileAt(source, parent, name);
    if (S_ISDIR(status.st_mode)) return CopyFolderAt(source, parent, name, status);
    return Failure(std::errc::not_supported);
}

// The folder that holds path, and the entry's name in it.
std::pair<std::string, std::string> SplitParent(const std::string& path) {
    std::string parent = DeletingLastPathComponent(path);
    if (parent.empty()) parent = ".";
    return {parent, LastPathComponent(path)};
}

Status RemovePath(const std::string& path) {
    const auto [parentPath, name] = SplitParent(path);
    if (name == "/" || name == "." || name == "..") return InvalidPath();
    const Expected<UniqueFd> parent = OpenFolder(parentPath);
    if (!parent) return Failure(parent.error());
    return RemoveAt(parent->get(), name);
}

Status StatusOfCall(int result) {
    if (result != 0) return LastSystemFailure();
    return {};
}

}  // namespace

// Follows links, so a link whose target is gone counts as missing here, while ItemExists reports
// the link itself.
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

Status CreateDirectory(const std::string& path) {
    if (path.empty()) return InvalidPath();
    return StatusOfCall(mkdir(path.c_str(), 0777));
}

Status CreatePrivateDirectory(const std::string& path) {
    if (path.empty()) return InvalidPath();
    return StatusOfCall(mkdir(path.c_str(), 0700));
}

// Judged by the outcome: when nothing is at path afterwards this succeeds, even if the item was
// never there.
Status RemoveItem(const std::string& path) {
    if (path.empty()) return InvalidPath();
    const Status removed = RemovePath(path);
    if (!ItemExists(path)) return {};
    // Something that was made again at path meanwhile.
    return removed ? Failure(std::errc::file_exists) : removed;
}

Status CopyItem(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return InvalidPath();
    // Has to come before the copy, because the clean-up after a failure removes whatever bears the
    // destination's name.
    if (ItemExists(destination)) return Failure(std::errc::file_exists);
    const auto [parentPath, name] = SplitParent(destination);
    const Expected<UniqueFd> parent = OpenFolder(parentPath);
    if (!parent) return Failure(parent.error());
    const Status copied = CopyAt(source, parent->get(), name);
    if (!copied) (void)RemoveAt(parent->get(), name);  // never leave half a copy behind
    return copied;
}

Status MoveItem(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return InvalidPath();
    if (rename(source.c_str(), destination.c_str()) == 0) return {};
    if (errno != EXDEV) return LastSystemFailure();

    // Across file systems: a whole copy under a temporary name next to the
    // destination, renamed into place, so the destination appears complete or not at all.
    const auto [parentPath, name] = SplitParent(destination);
    const std::string temporary = AppendPathComponent(parentPath, "." + name + "." + GenerateUuidString());
    if (Status copied = CopyItem(source, temporary); !copied) return copied;
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        const Status renamed = LastSystemFailure();
        (void)RemoveItem(temporary);
        return renamed;
    }
    // The source goes only once the destination is complete. A failure here keeps the copy and is
    // still reported to the caller.
    if (Status removed = RemoveItem(source); !removed) {
        LogFormat("MoveItem: copied %@ to %@ but could not remove the original", source, destination);
        return removed;
    }
    return {};
}

Status CreateSymbolicLink(const std::string& path, const std::string& target) {
    if (path.empty()) return InvalidPath();
    return StatusOfCall(symlink(target.c_str(), path.c_str()));
}

// Deleting a name changes the folder that holds it, so the folder's rights are checked and the
// entry's own permission bits play no part.
bool IsDeletableFile(const std::string& path) {
    struct stat entry {};
    if (path.empty() || lstat(path.c_str(), &entry) != 0) return false;
    const std::string parentPath = SplitParent(path).first;
    struct stat parent {};
    if (stat(parentPath.c_str(), &parent) != 0) return false;
    if (faccessat(AT_FDCWD, parentPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    // Without the sticky bit, the rights checked above are enough. With it, as on /tmp, the user
    // must be root or own the entry or the folder.
    if ((parent.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = geteuid();
    return user == 0 || entry.st_uid == user || parent.st_uid == user;
}

Expected<std::vector<std::string>> DirectoryContents(const std::string& path) { return FolderNames(OpenFolder(path)); }

namespace {

// Lists a folder before what it holds: a folder "a" with a file "b" gives "a", then "a/b". Links
// are listed but not entered.
Status CollectSubpaths(Expected<UniqueFd> folderDescriptor, const std::string& prefix,
                       std::vector<std::string>& result) {
    Expected<DirectoryStream> folder = OpenStream(std::move(folderDescriptor));
    if (!folder) return Failure(folder.error());
    const auto names = folder->names();
    if (!names) return Failure(names.error());
    for (const std::string& name : *names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        result.push_back(relative);
        struct stat status {};
        if (fstatat(folder->descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return LastSystemFailure();
        if (!S_ISDIR(status.st_mode)) continue;
        if (Status collected = CollectSubpaths(OpenFolderAt(folder->descriptor(), name), relative, result);
            !collected) {
            return collected;
        }
    }
    return {};
}

}  // namespace

Expected<std::vector<std::string>> Subpaths(const std::string& path) {
    std::vector<std::string> result;
    if (Status collected = CollectSubpaths(OpenFolder(path), "", result); !collected) return Failure(collected.error());
    return result;
}

Expected<std::string> ReadFileContents(const std::string& path) {
    const Expected<UniqueFd> file = Opened(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Failure(file.error());
    return ReadAll(file->get());
}

Status WriteFileAtomically(const std::string& path, std::string_view contents) {
    if (path.empty()) return InvalidPath();
    const auto [folder, name] = SplitParent(path);
    return WriteFileAtomically(path, contents, AppendPathComponent(folder, "." + name + "." + GenerateUuidString()));
}

// temporary must not exist yet and must be on the file system of path, since rename(2) cannot
// cross to another.
Status WriteFileAtomically(const std::string& path, std::string_view contents, const std::string& temporary) {
    if (path.empty() || temporary.empty()) return InvalidPath();
    const std::string folder = SplitParent(path).first;
    Status written;
    {
        const Expected<UniqueFd> file =
            Opened(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Leaves before the unlink below: a temporary that O_EXCL refused was not made by this
        // call.
        if (!file) return Failure(file.error());
        written = WriteAll(file->get(), contents);
        // The data has to reach the disk before the rename, or a crash could leave path naming an
        // empty or partial file.
        if (written && fsync(file->get()) != 0) written = LastSystemFailure();
    }
    if (written && rename(temporary.c_str(), path.c_str()) != 0) written = LastSystemFailure();
    if (!written) {
        unlink(temporary.c_str());
        return written;
    }
    // The new contents are already in place, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    const Expected<UniqueFd> parent = OpenFolder(folder);
    if (parent) fsync(parent->get());  // makes the rename itself durable
    return {};
}

}  // namespace platform
