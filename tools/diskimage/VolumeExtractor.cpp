/*
 * Rebuilds a volume's tree below a root descriptor, either from a libarchive stream or from a
 * folder already on disk. Both routes classify each entry, create it relative to its parent's
 * descriptor and end in Finish. Files get their final mode and times at once, while folders start
 * as 0700 and wait in a list with their real attributes, because entries still have to be created
 * inside them. Symbolic links are listed too and resolved once the tree is complete. These lists
 * are not cleared, so one object serves one volume.
 */
#include "tools/diskimage/VolumeExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/FileIo.h"
#include "tools/diskimage/EntryRules.h"
#include "tools/diskimage/FolderTree.h"
#include "tools/diskimage/ToolError.h"

namespace diskimage {
namespace {

// A volume is read-only: no write bits; set-id bits never get this far.
constexpr mode_t kReadOnlyMask = 0555;

[[noreturn]] void ThrowReadError(archive* reader) {
    const char* message = archive_error_string(reader);
    throw ToolError(std::string("cannot read image: ") + (message ? message : "damaged image"));
}

// Takes the cause from errno, so call it straight after the failed system call; the overload below
// is for calls that return their error.
[[noreturn]] void ThrowEntryError(const std::string& path, const std::string& what) {
    ThrowSystemError("cannot " + what + " \"" + path + "\"");
}

[[noreturn]] void ThrowEntryError(const std::string& path, const std::string& what, std::error_code error) {
    ThrowSystemError("cannot " + what + " \"" + path + "\"", error);
}

// Copies a file's bytes; a failure names the side that failed.
void CopyFileData(int sourceFd, int fd, const std::string& path) {
    std::array<char, 1 << 16> buffer;
    for (;;) {
        // Only the bytes actually read are passed on. With full reads, a 100000-byte file takes
        // one round of 65536 bytes, one of 34464, and a final read of 0 that ends the loop.
        const platform::Expected<std::size_t> got = platform::ReadSome(sourceFd, buffer);
        if (!got) {
            ThrowEntryError(path, "read", got.error());
        }
        if (*got == 0) {
            return;
        }
        if (const platform::Status written = platform::WriteAll(fd, {buffer.data(), *got}); !written) {
            ThrowEntryError(path, "write", written.error());
        }
    }
}

// Fills the order futimens expects: access time first, modification time second. The modification
// time is worked out first because a missing access time copies it; if it is missing itself, the
// current time is used.
void EntryTimes(archive_entry* entry, timespec times[2]) {
    times[1] = archive_entry_mtime_is_set(entry) ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
                                                 : timespec{0, UTIME_NOW};
    times[0] = archive_entry_atime_is_set(entry) ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                                                 : times[1];
}

// Returns the parent's path with a trailing slash, ready for a name to be appended: {a, b, c}
// gives "a/b/" and {a} gives an empty string. Writing the bound as i + 1 keeps an empty list from
// wrapping around.
std::string JoinParent(const std::vector<std::string>& components) {
    std::string path;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        path += components[i];
        path += '/';
    }
    return path;
}

}  // namespace

void VolumeExtractor::ExtractAll(archive* reader) {
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // Warnings from libarchive are not ARCHIVE_OK either, so they end the extraction as well.
        if (status != ARCHIVE_OK) {
            ThrowReadError(reader);
        }
        ExtractEntry(reader, entry);
    }
    Finish();
}

// Links are checked while the folders are still 0700. A final mode without search permission could
// stop the walk with an error other than EXDEV, and the link would then pass unchecked.
void VolumeExtractor::Finish() {
    cachedParent_.reset();
    CheckLinksResolveInside();
    FinishFolders();
}

void VolumeExtractor::CopyTree(int sourceRootFd, const std::function<bool(const std::vector<std::string>&)>& skip) {
    struct stat info {};
    if (fstat(sourceRootFd, &info) != 0) {
        ThrowSystemError("cannot inspect the volume's folder");
    }
    // The returned kind is not needed; the call puts the root through the same check as its
    // entries. The full 07777 bits are passed so that set-id bits are visible to it, before the
    // mask on the next line drops them.
    ClassifyEntry(".", info.st_mode & S_IFMT, info.st_mode & 07777, false);
    root_ = {{}, static_cast<mode_t>(info.st_mode & kReadOnlyMask), {info.st_atim, info.st_mtim}};
    CopyFolder(sourceRootFd, {}, skip);
    Finish();
}

void VolumeExtractor::CopyFolder(int sourceFd, const std::vector<std::string>& folder,
                                 const std::function<bool(const std::vector<std::string>&)>& skip) {
    std::vector<std::string> names = FolderEntries(sourceFd);
    // Sorting makes the order of creation, and so the entry named in a first error, independent of
    // the order the file system lists names in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::vector<std::string> components = folder;
        components.push_back(name);
        // Asked before the entry is inspected, so a skipped folder is never opened and its
        // contents are not checked.
        if (!skip(components)) {
            CopyEntry(sourceFd, components, skip);
        }
    }
}

void VolumeExtractor::CopyEntry(int sourceFolderFd, const std::vector<std::string>& components,
                                const std::function<bool(const std::vector<std::string>&)>& skip) {
    std::string path = JoinParent(components) + components.back();
    // The same path rules as for an entry named in an image.
    if (SplitEntryPath(path) != components) {
        throw ToolError("refusing entry \"" + path + "\": malformed path");
    }
    const char* name = components.back().c_str();
    struct stat info {};
    if (fstatat(sourceFolderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ThrowEntryError(path, "inspect");
    }
    // Hard links are not looked for here: two names of one file on disk become two separate files
    // in the volume.
    const EntryKind kind = ClassifyEntry(path, info.st_mode & S_IFMT, info.st_mode & 07777, false);
    PendingFolder attributes{
        components, static_cast<mode_t>(info.st_mode & kReadOnlyMask), {info.st_atim, info.st_mtim}};
    switch (kind) {
        case EntryKind::Folder: {
            // The folder must exist before the descent, since its children are created through
            // ParentFolder. Each level of the recursion keeps one source descriptor open.
            MakeFolder(components, attributes);
            UniqueFd child(openat(sourceFolderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) {
                ThrowEntryError(path, "open folder");
            }
            CopyFolder(child.get(), components, skip);
            break;
        }
        case EntryKind::File: {
            // O_NOFOLLOW makes this fail if the name has become a symbolic link since it was
            // inspected.
            UniqueFd source(openat(sourceFolderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!source.valid()) {
                ThrowEntryError(path, "read");
            }
            UniqueFd fd(openat(ParentFolder(components), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               attributes.mode));
            if (!fd.valid()) {
                ThrowEntryError(path, "create file");
            }
            CopyFileData(source.get(), fd.get(), path);
            // Set after the copy, because each write moves the modification time.
            if (futimens(fd.get(), attributes.times) != 0) {
                ThrowEntryError(path, "set the times of");
            }
            break;
        }
        case EntryKind::SymbolicLink: {
            // readlinkat cuts off a long target without an error, so the buffer has one byte to
            // spare. For a link of size 6 it holds 7: a result of 6 is complete, while 7 means the
            // target may be longer than first reported, and the entry is refused.
            std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
            const ssize_t length = readlinkat(sourceFolderFd, name, target.data(), target.size());
            if (length < 0 || static_cast<size_t>(length) >= target.size()) {
                throw ToolError("refusing entry \"" + path + "\": unreadable symbolic link");
            }
            target.resize(static_cast<size_t>(length));
            MakeSymbolicLink(path, components, target.c_str(), attributes.times);
            break;
        }
        case EntryKind::HardLink: break;  // never from lstat
    }
}

void VolumeExtractor::ExtractEntry(archive* reader, archive_entry* entry) {
    const char* rawPath = archive_entry_pathname(entry);
    if (!rawPath) {
        throw ToolError("refusing entry with an unreadable name");
    }
    const std::string path = rawPath;
    const std::vector<std::string> components = SplitEntryPath(path);
    // A non-null value marks the entry as a further name for another file, whose path it holds.
    const char* hardLink = archive_entry_hardlink(entry);
    const EntryKind kind =
        ClassifyEntry(path, archive_entry_filetype(entry), archive_entry_perm(entry), hardLink != nullptr);
    PendingFolder attributes{components, static_cast<mode_t>(archive_entry_perm(entry) & kReadOnlyMask), {}};
    EntryTimes(entry, attributes.times);

    // No components means the root itself. It already exists, so its attributes are only kept for
    // FinishFolders; an image without such an entry leaves the defaults of root_ in force.
    if (components.empty()) {
        if (kind != EntryKind::Folder) {
            throw ToolError("refusing entry \"" + path + "\": the volume root is not a folder");
        }
        root_ = attributes;
        return;
    }
    switch (kind) {
        case EntryKind::Folder: MakeFolder(components, attributes); break;
        case EntryKind::File:
            WriteFile(reader, path, components, attributes.mode, archive_entry_size(entry), attributes.times);
            break;
        case EntryKind::SymbolicLink:
            MakeSymbolicLink(path, components, archive_entry_symlink(entry), attributes.times);
            break;
        case EntryKind::HardLink: MakeHardLink(path, components, hardLink); break;
    }
}

// A second folder entry with the same path makes mkdirat fail and ends the extraction; folders are
// not merged.
void VolumeExtractor::MakeFolder(const std::vector<std::string>& components, const PendingFolder& pending) {
    if (mkdirat(ParentFolder(components), components.back().c_str(), 0700) != 0) {
        ThrowEntryError(JoinParent(components) + components.back(), "create folder");
    }
    folders_.push_back(pending);
}

void VolumeExtractor::WriteFile(archive* reader, const std::string& path, const std::vector<std::string>& components,
                                mode_t mode, int64_t size, const timespec times[2]) {
    // The descriptor stays writable although the file is made without write bits.
    UniqueFd fd(openat(ParentFolder(components), components.back().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        ThrowEntryError(path, "create file");
    }
    CopyData(reader, path, fd.get(), size);
    if (futimens(fd.get(), times) != 0) {
        ThrowEntryError(path, "set the times of");
    }
}

// Blocks carry their own offsets, and gaps between them become holes that read as zeros. With 4096
// bytes at 0 and 4096 at 8192, the second block finds position at 4096, seeks to 8192 and leaves
// position at 12288. A size of 16384 then makes ftruncate add the last 4096 bytes; a size below
// position never shortens the file.
void VolumeExtractor::CopyData(archive* reader, const std::string& path, int fd, int64_t size) {
    la_int64_t position = 0;
    while (true) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &length, &offset);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            ThrowReadError(reader);
        }
        if (offset != position && lseek(fd, offset, SEEK_SET) < 0) {
            ThrowEntryError(path, "write");
        }
        if (const platform::Status written = platform::WriteAll(fd, {static_cast<const char*>(block), length});
            !written) {
            ThrowEntryError(path, "write", written.error());
        }
        position = offset + static_cast<la_int64_t>(length);
    }
    // A hole at the end of a sparse file.
    if (size > position && ftruncate(fd, size) != 0) {
        ThrowEntryError(path, "write");
    }
}

void VolumeExtractor::MakeSymbolicLink(const std::string& path, const std::vector<std::string>& components,
                                       const char* target, const timespec times[2]) {
    if (!target) {
        throw ToolError("refusing entry \"" + path + "\": unreadable symbolic link");
    }
    // Has to pass before the link is created; the link is also listed for the check of whole
    // chains, which must wait until the targets exist.
    CheckLinkTarget(path, components, target);
    const int parent = ParentFolder(components);
    if (symlinkat(target, parent, components.back().c_str()) != 0) {
        ThrowEntryError(path, "create symbolic link");
    }
    // The result is ignored, so a link whose times can't be set does not stop the extraction.
    utimensat(parent, components.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    links_.push_back(path);
}

// The target must already have been written below the root, so in the image it has to come before
// the link. The new name shares that file's mode and times; those of the link's own entry are not
// applied.
void VolumeExtractor::MakeHardLink(const std::string& path, const std::vector<std::string>& components,
                                   const char* target) {
    const std::vector<std::string> targetComponents = SplitEntryPath(target);
    // An empty list must be stopped here, because size() - 1 and back() below need at least one
    // component.
    if (targetComponents.empty()) {
        throw ToolError("refusing entry \"" + path + "\": hard link to the volume root");
    }
    // Opens the folder that holds the target: for a/b/f, the first two components.
    const UniqueFd targetFolder = OpenFolderBeneath(rootFd_, targetComponents, targetComponents.size() - 1);
    struct stat info {};
    if (fstatat(targetFolder.get(), targetComponents.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        throw ToolError("refusing entry \"" + path + "\": hard link to something that is not a file of the image");
    }
    if (linkat(targetFolder.get(), targetComponents.back().c_str(), ParentFolder(components), components.back().c_str(),
               0) != 0) {
        ThrowEntryError(path, "create hard link");
    }
}

// Needs at least one component. The cache owns the returned descriptor, and a call for a different
// parent closes it, so callers must not keep it. After a/b/f1, a request for a/b/f2 has the same
// key "a/b/" and opens nothing.
int VolumeExtractor::ParentFolder(const std::vector<std::string>& components) {
    const std::string parentPath = JoinParent(components);
    // Validity is tested as well because the key starts out empty, which is also the key for
    // entries directly below the root.
    if (!cachedParent_.valid() || parentPath != cachedParentPath_) {
        // Cleared first, so that if the open throws, no descriptor of the old parent stays behind.
        cachedParent_.reset();
        cachedParent_ = OpenFolderBeneath(rootFd_, components, components.size() - 1);
        cachedParentPath_ = parentPath;
    }
    return cachedParent_.get();
}

void VolumeExtractor::CheckLinksResolveInside() const {
    for (const std::string& path : links_) {
        open_how how{};
        // O_PATH only resolves the name, so the target needs no read permission and is not
        // actually opened.
        how.flags = O_PATH | O_CLOEXEC;
        // The kernel answers EXDEV as soon as a step leaves the root. Say a/b/up points to "../.."
        // and a/b/out to "up/../x": read as text, the second stays at a/b/x, but up lands on the
        // root and the next ".." steps out of it.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, rootFd_, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
        } else if (errno == ENOSYS) {
            return;  // older kernels: the check of each link's own content stands alone
        } else if (errno == EXDEV) {
            throw ToolError("refusing entry \"" + path + "\": symbolic link that leaves the volume");
        }
        // A dangling link or a loop resolves nowhere, so it cannot lead outside either.
    }
}

void VolumeExtractor::FinishFolders() {
    // Each folder is opened by its path from the root, so parents must keep their 0700 until their
    // children are done: if a became 0444 first, an unprivileged caller could no longer reach a/b.
    std::stable_sort(folders_.begin(), folders_.end(), [](const PendingFolder& a, const PendingFolder& b) {
        return a.components.size() > b.components.size();
    });
    // Added after the sort, so the root, which has no components, comes last.
    folders_.push_back(root_);
    for (const PendingFolder& folder : folders_) {
        const UniqueFd fd = OpenFolderBeneath(rootFd_, folder.components, folder.components.size());
        // fchmod sets the mode exactly, whatever the umask. The times hold because no entry is
        // created in any folder after this.
        if (fchmod(fd.get(), folder.mode) != 0 || futimens(fd.get(), folder.times) != 0) {
            ThrowSystemError("cannot set the attributes of a folder");
        }
    }
}

}  // namespace diskimage
