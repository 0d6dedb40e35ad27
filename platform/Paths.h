#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// $TMPDIR, else this user's private folder "/tmp/corvana-<user id>" (made mode
// 0700 when missing; when something else stands there, a link or someone
// else's or an open folder, a fresh private folder of this process); always
// ending in "/".
std::string TemporaryDirectory();
// A folder for this user alone that lives as long as the user's session:
// $XDG_RUNTIME_DIR when it is private, else the user's private temporary folder
// below /tmp (whatever TMPDIR says). No trailing "/".
std::string PrivateRuntimeDirectory();
// $HOME, else the password database's home folder of the effective user.
std::string HomeDirectory();
// The private per-user folder that stands in for "/Volumes": created with mode
// 0700 when missing; the error (see MakePrivateFolder) when it cannot be made,
// or is a symbolic link, someone else's, or open to others. No trailing "/".
[[nodiscard]] Expected<std::string> VolumesDirectory();

// Path text operations with the usual semantics of application frameworks:
// repeated separators collapse, a trailing separator is ignored.
std::string AppendPathComponent(std::string_view path, std::string_view component);
std::string LastPathComponent(std::string_view path);
std::string DeletingLastPathComponent(std::string_view path);
std::string PathExtension(std::string_view path);
std::string DeletingPathExtension(std::string_view path);
// Splits the text at every "/" (so "/Users/name" gives "", "Users", "name").
std::vector<std::string> SplitAtSlash(std::string_view path);
// Whether a name can stand as one path component: not empty, not "." or "..",
// no "/" and no NUL.
bool IsSinglePathComponent(std::string_view name);

}  // namespace platform
