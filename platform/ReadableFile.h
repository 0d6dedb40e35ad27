#pragma once

#include <string>
#include <utility>

#include "platform/Expected.h"
#include "platform/UniqueFd.h"

namespace platform {

// A regular file held open for reading, so that what is read later, here or by
// a program given the descriptor, is the file that was opened, whatever its
// path names by then.
class ReadableFile {
public:
    // The regular file at path, never opened through a symbolic link, nor
    // waiting on a fifo; anything else is refused.
    static Expected<ReadableFile> Open(const std::string& path);
    // The regular file that descriptor names; the caller keeps it open for as
    // long as this object lives.
    static Expected<ReadableFile> Borrow(int descriptor);

    int descriptor() const { return descriptor_; }

private:
    ReadableFile(UniqueFd owned, int descriptor) : owned_(std::move(owned)), descriptor_(descriptor) {}

    UniqueFd owned_;  // empty when borrowed
    int descriptor_;
};

}  // namespace platform
