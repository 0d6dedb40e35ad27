/*
 * Judges from permissions alone whether a tree could be emptied, and changes nothing. Each call of
 * ContentsDeletable takes over one folder's descriptor, learns the rights that the folder gives,
 * checks each entry against them and calls itself for subfolders.
 */
#include "platform/DeletableTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DirectoryStream.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What removing an entry from one folder takes, learnt once for the folder.
struct FolderRights {
    bool writable = false;  // writable and searchable by this user
    bool sticky = false;
    uid_t owner = 0;
};

bool MayRemove(const FolderRights& folder, const struct stat& entry) {
    if (!folder.writable) return false;
    if (!folder.sticky) return true;
    // The effective user, to match the AT_EACCESS probe that fills writable.
    const uid_t user = geteuid();
    return user == 0 || entry.st_uid == user || folder.owner == user;
}

bool ContentsDeletable(UniqueFd folder) {
    struct stat status {};
    // A failed open by either caller arrives here as an invalid descriptor and counts as not
    // deletable.
    if (!folder.valid() || fstat(folder.get(), &status) != 0) return false;
    // Must be learnt before the descriptor moves into the stream below.
    const FolderRights rights{faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0,
                              (status.st_mode & S_ISVTX) != 0, status.st_uid};
    Expected<DirectoryStream> stream = DirectoryStream::Open(std::move(folder));
    if (!stream) return false;
    const Expected<std::vector<std::string>> names = stream->names();
    if (!names) return false;
    // With no entries the loop does not run, so an empty folder answers true even where it is not
    // writable.
    for (const std::string& name : *names) {
        struct stat entry {};
        if (fstatat(stream->descriptor(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !MayRemove(rights, entry)) {
            return false;
        }
        // A folder swapped for a link since fstatat is not entered: O_NOFOLLOW makes openat fail.
        if (S_ISDIR(entry.st_mode) &&
            !ContentsDeletable(UniqueFd(openat(stream->descriptor(), name.c_str(), kFolderFlags)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool AreContentsDeletable(const std::string& folder) {
    // The folder itself may be reached through a link, as a path is.
    return !folder.empty() && ContentsDeletable(UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

}  // namespace platform
