#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// File-manager operations on std::filesystem and POSIX calls. None throws;
// failures are answers, and an operation that fails says why (EINVAL for an
// empty path).

// Whether something exists at path, following symbolic links.
bool FileExists(const std::string& path, bool* isDirectory = nullptr);
// Whether anything (a dangling link included) exists at path, without following links.
bool ItemExists(const std::string& path);
bool IsDirectory(const std::string& path);  // follows links
bool IsSymbolicLink(const std::string& path);

[[nodiscard]] Status CreateDirectory(const std::string& path);         // one level, default mode (0777 less umask)
[[nodiscard]] Status CreatePrivateDirectory(const std::string& path);  // one level, for this user alone (0700)
// Removes a file, link or folder with everything inside it; never follows links.
// Succeeds when nothing is left at path; else the error says what stopped the removal.
[[nodiscard]] Status RemoveItem(const std::string& path);
// Copies a file, link or folder tree with modes and times; links stay links.
// Fails (EEXIST) when something exists at destination.
[[nodiscard]] Status CopyItem(const std::string& source, const std::string& destination);
// rename(2); across file systems a copy under a temporary name next to the
// destination, a rename into place and the removal of the source, so the
// destination appears whole or not at all. Succeeds only when the source is gone.
[[nodiscard]] Status MoveItem(const std::string& source, const std::string& destination);
[[nodiscard]] Status CreateSymbolicLink(const std::string& path, const std::string& target);

// Whether this user may remove the entry from the folder that holds it: write
// and search permission on that folder, and the sticky-bit rule.
bool IsDeletableFile(const std::string& path);

[[nodiscard]] Expected<std::vector<std::string>> DirectoryContents(const std::string& path);  // names, unsorted
// Every entry below path, as paths relative to it, at any depth; links are not followed.
[[nodiscard]] Expected<std::vector<std::string>> Subpaths(const std::string& path);

[[nodiscard]] Expected<std::string> ReadFileContents(const std::string& path);
// Writes contents to a new temporary file in the same folder (mode 0666 less
// umask), flushes it to disk and renames it over path, so that path holds
// either its old or its new contents. When any step fails path is unchanged.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view contents);
// The same through a temporary file that the caller names (in path's folder; it
// must not exist yet), for a caller that must be able to find it again.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view contents,
                                         const std::string& temporary);

}  // namespace platform
