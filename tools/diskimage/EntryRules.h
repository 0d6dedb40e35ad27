#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace diskimage {

// The checks every entry of an image passes before anything is written for it.
// Each one throws ToolError with a line that names the entry.

// The entry's path as components below the volume root; empty for the root
// itself ("." or "./"). Refuses absolute paths, "." or ".." components, empty
// components and NUL bytes.
std::vector<std::string> SplitEntryPath(std::string_view path);

enum class EntryKind { Folder, File, SymbolicLink, HardLink };

// What the entry is, from its type and mode; refuses device nodes, FIFOs,
// sockets and set-id bits.
EntryKind ClassifyEntry(std::string_view path, mode_t type, mode_t mode, bool isHardLink);

// A symbolic link's content must be relative and stay inside the volume when
// read from the link's own folder (components holds the link's path).
void CheckLinkTarget(std::string_view path, const std::vector<std::string>& components, std::string_view target);

}  // namespace diskimage
