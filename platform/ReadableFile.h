#pragma once

#include <string>

#include "platform/Expected.h"
#include "platform/UniqueFd.h"

namespace platform {

// A regular file held open for reading, so that another process can be given
// this very file to read: whatever its path names by then, what is read is the
// file that was opened.
class ReadableFile {
public:
    // The regular file at path, never opened through a symbolic link, nor
    // waiting on a fifo; anything else is refused.
    static Expected<ReadableFile> Open(const std::string& path);
    // The regular file that descriptor names; the caller keeps it open for as
    // long as this object lives.
    static Expected<ReadableFile> Borrow(int descriptor);

    // A path under which another process of this user opens this file, from
    // its start, for as long as this object lives.
    std::string pathForOtherProcesses() const;

private:
    ReadableFile(UniqueFd owned, int descriptor) : owned_(std::move(owned)), descriptor_(descriptor) {}

    UniqueFd owned_;  // empty when borrowed
    int descriptor_;
};

}  // namespace platform
