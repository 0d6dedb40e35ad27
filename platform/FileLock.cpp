#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

constexpr int kMaximumAttempts = 64;

// Opens the lock file, creating it with exactly mode when missing (the umask
// does not apply). Links are not followed: the lock files live in shared folders.
int OpenLockFile(const std::string& path, mode_t mode) {
    constexpr int kFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        const int created = open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
        if (created >= 0) {
            fchmod(created, mode);
            return created;
        }
        if (errno != EEXIST) return -1;
        const int existing = open(path.c_str(), kFlags);
        if (existing >= 0 || errno != ENOENT) return existing;
        // Deleted between the two opens: try again.
    }
    errno = EAGAIN;
    return -1;
}

// Whether path still names the file that descriptor has open.
bool PathStillNamesDescriptor(const std::string& path, int descriptor) {
    struct stat opened {}, named {};
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::TryAcquire(const std::string& path, mode_t mode,
                                                               int* errorNumber) {
    int error = EAGAIN;
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        const int descriptor = OpenLockFile(path, mode);
        if (descriptor < 0) {
            error = errno;
            break;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            close(descriptor);
            break;
        }
        // The holder before us may have deleted the file after we opened it;
        // a lock on a deleted file excludes nobody, so start over.
        if (PathStillNamesDescriptor(path, descriptor)) return ExclusiveFileLock(path, descriptor);
        close(descriptor);
    }
    if (errorNumber) *errorNumber = error;
    errno = error;
    return std::nullopt;
}

ExclusiveFileLock::ExclusiveFileLock(std::string path, int descriptor)
    : path_(std::move(path)), descriptor_(descriptor) {}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) close(descriptor_);
        path_ = std::move(other.path_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (descriptor_ >= 0) close(descriptor_);
}

int ExclusiveFileLock::releaseAndRemove() {
    if (descriptor_ < 0) {
        errno = EBADF;
        return -1;
    }
    const int result = unlink(path_.c_str());
    const int error = errno;
    close(std::exchange(descriptor_, -1));
    errno = error;
    return result;
}

int ProbeExclusiveLock(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int result = flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    close(descriptor);
    return result;
}

}  // namespace platform
