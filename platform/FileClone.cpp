/*
 * Copies a regular file by the cheapest means that works: a reflink, a copy inside the kernel,
 * then an ordinary copy. Both public functions use CloneFile, which creates the destination, fills
 * it and gives it the source's mode and times. When the kernel cannot do the copy, CloneFile
 * removes its new file again, so that the fallback starts with the name free: CopyItem for
 * CloneItem, CopyThroughProcess for CloneOpenFile.
 */
#include "platform/FileClone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/FileIo.h"
#include "platform/Files.h"
#include "platform/RetryAfterInterruption.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

// Unsupported is not an error but a request to try another way; real failures travel as the error
// of the Expected.
enum class KernelCopy { Done, Unsupported };

// Unsupported, with nothing written yet, where the file systems allow neither a
// reflink nor an in-kernel copy between these two files.
Expected<KernelCopy> CopyDataInKernel(int from, int to, off_t size) {
    if (ioctl(to, FICLONE, from) == 0) return KernelCopy::Done;
    off_t done = 0;
    // One call may copy less than asked, so the loop asks for the rest; the null offsets make both
    // files' own positions advance. A size of 0 skips the loop and counts as done.
    while (done < size) {
        const ssize_t copied = RetryAfterInterruption(
            [&] { return copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - done), 0); });
        if (copied > 0) {
            done += copied;
            continue;
        }
        // Only a refusal before the first byte allows a fallback. If 6 of 10 bytes are copied and
        // the next call gives 0, the answer is io_error, not Unsupported.
        const bool refused = copied == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        if (done == 0 && refused) return KernelCopy::Unsupported;
        if (copied == 0) return Failure(std::errc::io_error);  // the source ended before its size
        return LastSystemFailure();
    }
    return KernelCopy::Done;
}

Expected<KernelCopy> CloneFile(int from, const struct stat& status, const std::string& destination) {
    // O_EXCL refuses a file that appeared after the caller's ItemExists test instead of
    // overwriting it. Mode 0600 keeps the data from other users until the final mode is set.
    UniqueFd to(open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) return LastSystemFailure();
    const timespec times[2] = {status.st_atim, status.st_mtim};
    Expected<KernelCopy> result = CopyDataInKernel(from, to.get(), status.st_size);
    // Mode and times come after the data, because writing would change the modification time again
    // and can clear set-user-ID bits.
    if (result == KernelCopy::Done &&
        (fchmod(to.get(), status.st_mode & 07777) != 0 || futimens(to.get(), times) != 0)) {
        result = LastSystemFailure();
    }
    // Covers errors and Unsupported alike, as neither equals Done.
    if (result != KernelCopy::Done) unlink(destination.c_str());
    return result;
}

}  // namespace

Status CloneItem(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return Failure(std::errc::invalid_argument);
    if (ItemExists(destination)) return Failure(std::errc::file_exists);
    // O_NONBLOCK: a fifo in the way must not hold the call up; it goes on to CopyItem, which refuses it.
    UniqueFd from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Whatever fails this test, such as a folder, a symbolic link or a source that cannot be
    // opened, is left to CopyItem.
    if (from.valid() && fstat(from.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const Expected<KernelCopy> result = CloneFile(from.get(), status, destination);
        if (!result) return Failure(result.error());
        if (*result == KernelCopy::Done) return {};
    }
    return CopyItem(source, destination);
}

namespace {

// A copy through this process, for file systems that copy nothing in the kernel.
Status CopyThroughProcess(int from, const struct stat& status, const std::string& destination) {
    UniqueFd to(open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) return LastSystemFailure();
    std::vector<char> buffer(1024 * 1024);
    off_t offset = 0;
    Status copied;
    while (copied) {
        const ssize_t length =
            RetryAfterInterruption([&] { return pread(from, buffer.data(), buffer.size(), offset); });
        if (length < 0) copied = LastSystemFailure();
        if (length <= 0) break;
        copied = WriteAll(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(length)));
        offset += length;
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (copied && (fchmod(to.get(), status.st_mode & 07777) != 0 || futimens(to.get(), times) != 0)) {
        copied = LastSystemFailure();
    }
    // Closing can report a write error that was held back until then; an earlier failure takes
    // precedence over it.
    if (const std::error_code closed = to.close(); copied && closed) copied = Failure(closed);
    if (!copied) unlink(destination.c_str());
    return copied;
}

}  // namespace

Status CloneOpenFile(int descriptor, const std::string& destination) {
    if (descriptor < 0) return Failure(std::errc::bad_file_descriptor);
    if (destination.empty()) return Failure(std::errc::invalid_argument);
    if (ItemExists(destination)) return Failure(std::errc::file_exists);
    // Opened again through the process's own descriptor table: the copy reads
    // from the start with a position of its own, and leaves the caller's alone.
    UniqueFd from(open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.valid()) return LastSystemFailure();
    struct stat held {};
    struct stat reopened {};
    if (fstat(descriptor, &held) != 0 || fstat(from.get(), &reopened) != 0) return LastSystemFailure();
    // Device and inode together identify a file, so this confirms that the reopened descriptor is
    // the caller's file.
    if (!S_ISREG(reopened.st_mode) || held.st_dev != reopened.st_dev || held.st_ino != reopened.st_ino) {
        return Failure(std::errc::invalid_argument);
    }
    const Expected<KernelCopy> result = CloneFile(from.get(), reopened, destination);
    if (!result) return Failure(result.error());
    if (*result == KernelCopy::Done) return {};
    return CopyThroughProcess(from.get(), reopened, destination);
}

}  // namespace platform
