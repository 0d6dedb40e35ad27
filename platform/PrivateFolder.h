#pragma once

#include <string>

#include "platform/Expected.h"

namespace platform {

// What other users may do in a folder that this user keeps for itself.
enum class OthersMay {
    Nothing,        // no permission bits at all for group or others
    ReadAndSearch,  // no write bits for group or others
};

// Whether path is a real folder (not a symbolic link) owned by the effective
// user, which others may use no more than `others` says. The error is ELOOP for
// a link, ENOTDIR for anything else that is not a folder, EACCES for a folder
// of another owner or one open to others.
[[nodiscard]] Status CheckPrivateFolder(const std::string& path, OthersMay others);

// The same, after making the folder with mode 0700 (whatever the umask) when
// nothing is at path.
[[nodiscard]] Status MakePrivateFolder(const std::string& path, OthersMay others);

}  // namespace platform
