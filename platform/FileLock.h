#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Expected.h"
#include "platform/UniqueFd.h"

namespace platform {

// What a look at a lock file found.
enum class LockProbe {
    Free,        // the file exists and nobody holds its lock
    Held,        // another open file holds the lock
    Missing,     // there is no file
    Unreadable,  // it cannot be opened or locked for another reason (permissions, a link)
};

struct ExistingLockAttempt;

// An exclusive advisory whole-file lock on a lock file, held for the lifetime of
// the object. Taking it opens (creating when missing) and flock()s the file
// without waiting; after locking, the descriptor's inode is compared with the
// path's, and a lock on a file that was deleted meanwhile is dropped and taken
// again, so two holders never coexist.
class ExclusiveFileLock {
public:
    // The error is EWOULDBLOCK when another process holds the lock, else why the
    // file could not be opened.
    [[nodiscard]] static Expected<ExclusiveFileLock> TryAcquire(const std::string& path, mode_t mode);

    // Takes the lock as TryAcquire does, but the file at path is never seen
    // without contents nor unlocked: it is made aside (without a name where the
    // file system allows, else as ".<name>.<uuid>" beside path), written and
    // locked, and only then linked into place. A file that nobody holds at path
    // is a left-over: it is removed and the new one takes its place. A kill at
    // any moment leaves no file, the left-over, or the new file whole.
    [[nodiscard]] static Expected<ExclusiveFileLock> TryAcquireWithContents(const std::string& path, mode_t mode,
                                                                           std::string_view contents);

    // Locks a lock file that already exists, opened read-only, without waiting and
    // without creating it or following a link. On success the path names the
    // locked file at the moment of return.
    [[nodiscard]] static ExistingLockAttempt TryAcquireExisting(const std::string& path);

    // Going, the lock releases the lock and leaves the file.
    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept = default;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept = default;

    // Deletes the lock file while still holding the lock, then releases it.
    // Answers the result of the deletion; EBADF when no lock is held any more.
    [[nodiscard]] Status releaseAndRemove();

    // The first limit bytes of the lock file, or why they cannot be read.
    [[nodiscard]] Expected<std::string> contents(std::size_t limit) const;
    // When the file's status last changed (its ctime), or why it cannot be told.
    [[nodiscard]] Expected<std::chrono::system_clock::time_point> lastStatusChange() const;

    int descriptor() const { return descriptor_.get(); }
    const std::string& path() const { return path_; }

private:
    ExclusiveFileLock(std::string path, UniqueFd descriptor);
    std::string path_;
    UniqueFd descriptor_;
};

struct ExistingLockAttempt {
    LockProbe probe = LockProbe::Missing;
    std::error_code error;                  // what the step that failed answered; none when the lock was taken
    std::optional<ExclusiveFileLock> lock;  // held when probe is Free
};

// Tries the exclusive lock of an existing lock file as TryAcquireExisting does,
// then lets go at once.
[[nodiscard]] LockProbe ProbeExclusiveLock(const std::string& path);

}  // namespace platform
