/*
 * Wraps a directory stream so that exactly one object closes it. The ways of opening by name or
 * path lead to Open, which turns a descriptor into a stream, and names then lists the folder
 * through it.
 */
#include "platform/DirectoryStream.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace platform {

Expected<DirectoryStream> DirectoryStream::Open(UniqueFd folder) {
    if (!folder.valid()) return Failure(SystemError(EBADF));
    DIR* stream = fdopendir(folder.get());
    // On failure fdopendir leaves the descriptor with the caller, so folder still closes it on
    // return.
    if (stream == nullptr) return LastSystemFailure();
    (void)folder.release();  // the stream owns it now
    return DirectoryStream(stream);
}

Expected<DirectoryStream> DirectoryStream::OpenAt(int folderFd, const std::string& name) {
    UniqueFd folder(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return LastSystemFailure();
    return Open(std::move(folder));
}

Expected<DirectoryStream> DirectoryStream::OpenPath(const std::string& path) { return OpenAt(AT_FDCWD, path); }

// The source is left with a null stream, which its destructor skips; descriptor and names need a
// stream that has not been moved away.
DirectoryStream::DirectoryStream(DirectoryStream&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
    if (this != &other) {
        if (stream_) closedir(stream_);
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

DirectoryStream::~DirectoryStream() {
    if (stream_) closedir(stream_);
}

Expected<std::vector<std::string>> DirectoryStream::names() {
    rewinddir(stream_);
    std::vector<std::string> result;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = readdir(stream_);
        if (entry == nullptr) {
            if (errno != 0) return LastSystemFailure();
            return result;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") result.emplace_back(name);
    }
}

}  // namespace platform
