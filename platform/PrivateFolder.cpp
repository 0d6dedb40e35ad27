/*
 * Takes a new or an existing folder and judges what lies at the path with one lstat: its type
 * first, then its owner and permission bits. A freshly made folder goes through the same check as
 * one that was already there.
 */
#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A folder is refused when its mode shares a bit with this mask: 0755 passes 022 but not 077.
mode_t ForbiddenBits(OthersMay others) { return others == OthersMay::Nothing ? 077 : 022; }

}  // namespace

Status CheckPrivateFolder(const std::string& path, OthersMay others) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return LastSystemFailure();
    if (S_ISLNK(status.st_mode)) return Failure(std::errc::too_many_symbolic_link_levels);
    if (!S_ISDIR(status.st_mode)) return Failure(std::errc::not_a_directory);
    if (status.st_uid != geteuid() || (status.st_mode & ForbiddenBits(others)) != 0) {
        return Failure(std::errc::permission_denied);
    }
    return {};
}

Status MakePrivateFolder(const std::string& path, OthersMay others) {
    if (mkdir(path.c_str(), 0700) == 0) {
        chmod(path.c_str(), 0700);  // whatever the umask
    } else if (errno != EEXIST) {
        return LastSystemFailure();
    }
    return CheckPrivateFolder(path, others);
}

}  // namespace platform
