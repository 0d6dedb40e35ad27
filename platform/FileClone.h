#pragma once

#include <string>

#include "platform/Expected.h"

namespace platform {

// CopyItem for a large file: the data of a regular file is shared by the file
// system where it can (a reflink) and otherwise copied inside the kernel, never
// passing through this process; the copy gets the source's mode and times.
// Anything else (a link, a folder, a file the kernel will not copy) is copied by
// CopyItem. Fails when something exists at destination, and never leaves half a
// copy behind. The error says why the copy could not be made.
[[nodiscard]] Status CloneItem(const std::string& source, const std::string& destination);

// The same for the regular file that descriptor names, whatever path names it
// now: what is copied is the file that was opened, read from its start
// (EINVAL when it is not a regular file).
[[nodiscard]] Status CloneOpenFile(int descriptor, const std::string& destination);

}  // namespace platform
