#pragma once

#include <sys/stat.h>

#include <cstdint>

#include <functional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

struct archive;
struct archive_entry;

namespace diskimage {

using platform::UniqueFd;

// Writes the entries of an open image reader below one folder, read-only.
// Every entry passes the checks of EntryRules first; everything is created
// relative to descriptors of folders made here, with O_NOFOLLOW / O_EXCL, so
// nothing is ever written through a symbolic link or outside the root.
class VolumeExtractor {
public:
    explicit VolumeExtractor(int rootFd) : rootFd_(rootFd) {}

    // Throws ToolError on the first refused entry or read error.
    void ExtractAll(archive* reader);

    // The same for a tree already on disk (a private extraction of another
    // kind of image): rootFd is the volume's own folder there, and every entry
    // below it is read with lstat and passes the same checks. Entries for which
    // skip(components) answers true are left out, with all they hold.
    void CopyTree(int sourceRootFd, const std::function<bool(const std::vector<std::string>&)>& skip);

private:
    struct PendingFolder {
        std::vector<std::string> components;
        mode_t mode;
        timespec times[2];
    };

    void ExtractEntry(archive* reader, archive_entry* entry);
    void MakeFolder(const std::vector<std::string>& components, const PendingFolder& pending);
    void WriteFile(archive* reader, const std::string& path, const std::vector<std::string>& components, mode_t mode,
                   int64_t size, const timespec times[2]);
    void CopyData(archive* reader, const std::string& path, int fd, int64_t size);
    void CopyFolder(int sourceFd, const std::vector<std::string>& folder,
                    const std::function<bool(const std::vector<std::string>&)>& skip);
    void CopyEntry(int sourceFolderFd, const std::vector<std::string>& components,
                   const std::function<bool(const std::vector<std::string>&)>& skip);
    // Links resolved, then folder attributes: once every entry is in place.
    void Finish();
    void MakeSymbolicLink(const std::string& path, const std::vector<std::string>& components, const char* target,
                          const timespec times[2]);
    void MakeHardLink(const std::string& path, const std::vector<std::string>& components, const char* target);
    // The folder that holds the entry; the last one is kept open for its siblings.
    int ParentFolder(const std::vector<std::string>& components);
    // Folder modes and times go last, deepest first, once nothing more is written inside.
    void FinishFolders();
    // A chain of links can leave the volume although each one alone stays inside;
    // the kernel resolves every link beneath the root to tell.
    void CheckLinksResolveInside() const;

    int rootFd_;
    std::string cachedParentPath_;
    UniqueFd cachedParent_;
    std::vector<PendingFolder> folders_;
    std::vector<std::string> links_;
    PendingFolder root_{{}, 0555, {{0, UTIME_OMIT}, {0, UTIME_OMIT}}};
};

}  // namespace diskimage
