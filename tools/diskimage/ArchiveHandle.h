/*
 * Gives libarchive handles an owner that frees them on every exit; readers and writers share one C
 * type, so separate deleters keep each with its matching free call.
 */
#pragma once

#include <archive.h>

#include <memory>

namespace diskimage {

struct ArchiveReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct ArchiveWriteFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

}  // namespace diskimage
