#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/FileIo.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/RetryAfterInterruption.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"

namespace platform {
namespace {

constexpr int kMaximumAttempts = 64;

// Opens the lock file, creating it with exactly mode when missing (the umask
// does not apply). Links are not followed: the lock files live in shared folders.
Expected<UniqueFd> OpenLockFile(const std::string& path, mode_t mode) {
    constexpr int kFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        UniqueFd created(open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
        if (created.valid()) {
            fchmod(created.get(), mode);
            return created;
        }
        if (errno != EEXIST) return LastSystemFailure();
        UniqueFd existing(open(path.c_str(), kFlags));
        if (existing.valid()) return existing;
        if (errno != ENOENT) return LastSystemFailure();
        // Deleted between the two opens: try again.
    }
    return Failure(SystemError(EAGAIN));
}

LockProbe ProbeForError(int error) {
    switch (error) {
        case ENOENT: return LockProbe::Missing;
        case EWOULDBLOCK: return LockProbe::Held;
        default: return LockProbe::Unreadable;
    }
}

ExistingLockAttempt FailedAttempt(int error) { return {ProbeForError(error), SystemError(error), std::nullopt}; }

// Whether path still names the file that descriptor has open.
bool PathStillNamesDescriptor(const std::string& path, int descriptor) {
    struct stat opened {
    }, named{};
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A lock file made aside: complete and locked before it gets its name.
class AsideLockFile {
public:
    static Expected<AsideLockFile> Make(const std::string& path, mode_t mode, std::string_view contents) {
        const std::string folder = DeletingLastPathComponent(path);
        AsideLockFile aside;
        aside.descriptor_ = UniqueFd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!aside.descriptor_.valid()) {
            // No unnamed files here: a name of its own, and the asides of
            // makers that were killed go first.
            RemoveUnheldAsides(path);
            aside.name_ = AppendPathComponent(folder, AsidePrefix(path) + GenerateUuidString());
            aside.descriptor_ =
                UniqueFd(open(aside.name_->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!aside.descriptor_.valid()) {
                aside.name_.reset();
                return Failure(LastSystemError());
            }
        }
        const int descriptor = aside.descriptor_.get();
        if (fchmod(descriptor, mode) != 0 || flock(descriptor, LOCK_EX | LOCK_NB) != 0) return LastSystemFailure();
        if (const Status written = WriteAll(descriptor, contents); !written) return Failure(written.error());
        return aside;
    }

    AsideLockFile(AsideLockFile&& other) noexcept
        : descriptor_(std::move(other.descriptor_)), name_(std::exchange(other.name_, std::nullopt)) {}
    AsideLockFile& operator=(AsideLockFile&&) = delete;
    AsideLockFile(const AsideLockFile&) = delete;
    AsideLockFile& operator=(const AsideLockFile&) = delete;
    ~AsideLockFile() {
        if (name_) unlink(name_->c_str());
    }

    // Gives the file the name path, unless something is there (EEXIST).
    Status linkInto(const std::string& path) {
        if (name_) {
            if (link(name_->c_str(), path.c_str()) != 0) return Failure(LastSystemError());
            return {};
        }
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor_.get());
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(descriptor_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)) {
            return {};
        }
        return Failure(LastSystemError());
    }

    // The locked descriptor, now that the file has its name.
    UniqueFd release() { return std::move(descriptor_); }

private:
    AsideLockFile() = default;

    static std::string AsidePrefix(const std::string& path) { return "." + LastPathComponent(path) + ".aside-"; }

    static void RemoveUnheldAsides(const std::string& path) {
        const std::string folder = DeletingLastPathComponent(path);
        const std::string prefix = AsidePrefix(path);
        for (const std::string& name : DirectoryContents(folder).value_or(std::vector<std::string>{})) {
            if (!name.starts_with(prefix)) continue;
            ExistingLockAttempt look = ExclusiveFileLock::TryAcquireExisting(AppendPathComponent(folder, name));
            if (look.lock) (void)look.lock->releaseAndRemove();
        }
    }

    UniqueFd descriptor_;
    std::optional<std::string> name_;
};

}  // namespace

Expected<ExclusiveFileLock> ExclusiveFileLock::TryAcquireWithContents(const std::string& path, mode_t mode,
                                                                     std::string_view contents) {
    Expected<AsideLockFile> aside = AsideLockFile::Make(path, mode, contents);
    if (!aside) return Failure(aside.error());
    std::error_code error = SystemError(EAGAIN);
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        const Status linked = aside->linkInto(path);
        if (linked) return ExclusiveFileLock(path, aside->release());
        error = linked.error();
        if (error.value() != EEXIST) break;
        // Something is there: a file that somebody holds keeps us out; one
        // that nobody holds was left over and goes.
        ExistingLockAttempt existing = TryAcquireExisting(path);
        if (existing.probe == LockProbe::Held || existing.probe == LockProbe::Unreadable) {
            error = existing.error;
            break;
        }
        if (existing.lock) (void)existing.lock->releaseAndRemove();
    }
    return Failure(error);
}

Expected<ExclusiveFileLock> ExclusiveFileLock::TryAcquire(const std::string& path, mode_t mode) {
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        Expected<UniqueFd> descriptor = OpenLockFile(path, mode);
        if (!descriptor) return Failure(descriptor.error());
        if (flock(descriptor->get(), LOCK_EX | LOCK_NB) != 0) return LastSystemFailure();
        // The holder before us may have deleted the file after we opened it;
        // a lock on a deleted file excludes nobody, so start over.
        if (PathStillNamesDescriptor(path, descriptor->get())) return ExclusiveFileLock(path, std::move(*descriptor));
    }
    return Failure(SystemError(EAGAIN));
}

ExistingLockAttempt ExclusiveFileLock::TryAcquireExisting(const std::string& path) {
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (!descriptor.valid() || flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) return FailedAttempt(errno);
        // Deleted by its holder between our open and our lock: look again.
        if (PathStillNamesDescriptor(path, descriptor.get())) {
            return {LockProbe::Free, {}, ExclusiveFileLock(path, std::move(descriptor))};
        }
    }
    // Replaced every time we looked: holders are busy with it.
    return FailedAttempt(EWOULDBLOCK);
}

ExclusiveFileLock::ExclusiveFileLock(std::string path, UniqueFd descriptor)
    : path_(std::move(path)), descriptor_(std::move(descriptor)) {}

Status ExclusiveFileLock::releaseAndRemove() {
    if (!descriptor_.valid()) return Failure(SystemError(EBADF));
    const bool removed = unlink(path_.c_str()) == 0;
    const std::error_code error = LastSystemError();
    descriptor_.reset();
    if (!removed) return Failure(error);
    return {};
}

Expected<std::string> ExclusiveFileLock::contents(std::size_t limit) const {
    std::string text(limit, '\0');
    const ssize_t got = RetryAfterInterruption([&] { return pread(descriptor_.get(), text.data(), text.size(), 0); });
    if (got < 0) return LastSystemFailure();
    text.resize(static_cast<std::size_t>(got));
    return text;
}

Expected<std::chrono::system_clock::time_point> ExclusiveFileLock::lastStatusChange() const {
    struct stat status {};
    if (fstat(descriptor_.get(), &status) != 0) return LastSystemFailure();
    const auto sinceEpoch =
        std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

LockProbe ProbeExclusiveLock(const std::string& path) { return ExclusiveFileLock::TryAcquireExisting(path).probe; }

}  // namespace platform
