#include "Common/InstallApplicationProductFolder.h"

#include <sys/stat.h>

#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// The earlier product folder waits under ".<name>.old-<uuid>", a new one copied in
// from another file system under ".<name>.new-<uuid>"; both in the vendor folder.
std::string SidePrefix(const std::string& productFolder, const char* role) {
    return "." + platform::LastPathComponent(productFolder) + "." + role + "-";
}

std::string SidePath(const std::string& productFolder, const char* role) {
    return platform::AppendPathComponent(platform::DeletingLastPathComponent(productFolder),
                                         SidePrefix(productFolder, role) + GenerateUUID());
}

void RemoveEarlierLeftovers(const std::string& productFolder) {
    const std::string vendorFolder = platform::DeletingLastPathComponent(productFolder);
    const std::string prefixes[] = {SidePrefix(productFolder, "old"), SidePrefix(productFolder, "new")};
    for (const std::string& name : platform::DirectoryContents(vendorFolder).value_or(std::vector<std::string>{})) {
        for (const std::string& prefix : prefixes) {
            if (name.starts_with(prefix)) {
                platform::RemoveItem(platform::AppendPathComponent(vendorFolder, name));
            }
        }
    }
}

bool OnSameFileSystem(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// Removes a copy of ours when it was not put in place.
class IncomingCopy {
public:
    explicit IncomingCopy(std::optional<std::string> path) : path_(std::move(path)) {}
    ~IncomingCopy() {
        if (path_) {
            platform::RemoveItem(*path_);
        }
    }
    IncomingCopy(const IncomingCopy&) = delete;
    IncomingCopy& operator=(const IncomingCopy&) = delete;

private:
    std::optional<std::string> path_;
};

}  // namespace

ProductFolderReplacement ReplaceProductFolder(const std::string& stagingFolder, const std::string& productFolder) {
    const bool installed = platform::ItemExists(productFolder);
    if (installed && !IsDirecoryDeletable(productFolder)) {
        return ProductFolderReplacement::NotDeletable;
    }
    // From another file system the new folder is first copied next to its place,
    // under a name that the next installation recognises should this one be cut
    // short, so that putting it in place is a rename.
    std::string incoming = stagingFolder;
    std::optional<std::string> copied;
    if (!OnSameFileSystem(stagingFolder, platform::DeletingLastPathComponent(productFolder))) {
        copied = SidePath(productFolder, "new");
        if (!platform::CopyItem(stagingFolder, *copied)) {
            return ProductFolderReplacement::Failed;
        }
        incoming = *copied;
    }
    const IncomingCopy copyGuard(copied);
    std::optional<std::string> earlier;
    if (installed) {
        earlier = SidePath(productFolder, "old");
        if (!platform::MoveItem(productFolder, *earlier)) {
            return ProductFolderReplacement::Failed;
        }
    }
    // Should the move still cross file systems, it may have put the new folder in
    // place and only failed to remove its source; that counts as in place.
    if (!platform::MoveItem(incoming, productFolder) && !platform::ItemExists(productFolder)) {
        if (earlier && !platform::MoveItem(*earlier, productFolder)) {
            TRACE("cannot put the earlier product folder back from %@", *earlier);
        }
        return ProductFolderReplacement::Failed;
    }
    if (earlier && !platform::RemoveItem(*earlier)) {
        TRACE("cannot delete the earlier product folder %@", *earlier);
    }
    RemoveEarlierLeftovers(productFolder);
    return ProductFolderReplacement::Replaced;
}
