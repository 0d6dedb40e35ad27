#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/Expected.h"
#include "platform/UniqueFd.h"

namespace platform {

// Owns one open directory stream (fdopendir) and closes it when it goes.
class DirectoryStream {
public:
    // Takes over the folder's descriptor; EBADF for an empty one.
    [[nodiscard]] static Expected<DirectoryStream> Open(UniqueFd folder);
    // The folder name in folderFd, never through a symbolic link at that name.
    [[nodiscard]] static Expected<DirectoryStream> OpenAt(int folderFd, const std::string& name);
    // The folder at path, never through a symbolic link at its last component.
    [[nodiscard]] static Expected<DirectoryStream> OpenPath(const std::string& path);

    DirectoryStream(DirectoryStream&& other) noexcept;
    DirectoryStream& operator=(DirectoryStream&& other) noexcept;
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    // The descriptor of the folder, for the *at() calls; owned by the stream.
    int descriptor() const { return dirfd(stream_); }
    // Every name in the folder other than "." and "..", unsorted, read from the start.
    [[nodiscard]] Expected<std::vector<std::string>> names();

private:
    explicit DirectoryStream(DIR* stream) : stream_(stream) {}
    DIR* stream_ = nullptr;
};

}  // namespace platform
