#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// An exclusive advisory whole-file lock on a lock file, held for the lifetime of
// the object. Taking it opens (creating when missing) and flock()s the file
// without waiting; after locking, the descriptor's inode is compared with the
// path's, and a lock on a file that was deleted meanwhile is dropped and taken
// again, so two holders never coexist.
class ExclusiveFileLock {
public:
    // Nothing when another process holds the lock or the file cannot be opened;
    // errorNumber (when given) then receives errno.
    static std::optional<ExclusiveFileLock> TryAcquire(const std::string& path, mode_t mode,
                                                       int* errorNumber = nullptr);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();  // releases the lock, leaves the file

    // Deletes the lock file while still holding the lock, then releases it.
    // Answers the result of the deletion (0, or -1 with errno).
    int releaseAndRemove();

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

private:
    ExclusiveFileLock(std::string path, int descriptor);
    std::string path_;
    int descriptor_ = -1;
};

// Opens an existing lock file read-only and tries the exclusive lock without
// waiting, then closes it at once. Answers 0 when the lock was free, else errno
// (ENOENT: no file, EWOULDBLOCK: someone holds it).
int ProbeExclusiveLock(const std::string& path);

}  // namespace platform
