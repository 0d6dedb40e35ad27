/*
 * Examines the open descriptor and not the path, so the file checked is the file read later;
 * opening and borrowing differ in who closes it.
 */
#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

Status RequireRegularFile(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return LastSystemFailure();
    if (!S_ISREG(status.st_mode)) return Failure(std::errc::invalid_argument);
    return {};
}

}  // namespace

Expected<ReadableFile> ReadableFile::Open(const std::string& path) {
    // O_NONBLOCK lets the open of a fifo return at once, so that the check below can refuse it.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return LastSystemFailure();
    if (const Status regular = RequireRegularFile(file.get()); !regular) return Failure(regular.error());
    // Taken before the move below gives the descriptor away.
    const int descriptor = file.get();
    return ReadableFile(std::move(file), descriptor);
}

Expected<ReadableFile> ReadableFile::Borrow(int descriptor) {
    if (const Status regular = RequireRegularFile(descriptor); !regular) return Failure(regular.error());
    return ReadableFile(UniqueFd(), descriptor);
}

}  // namespace platform
