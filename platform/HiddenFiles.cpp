/*
 * Judges an item by its name first, and reads the folder's list of hidden names only when the name
 * does not settle it.
 */
#include "platform/HiddenFiles.h"

#include <optional>
#include <string_view>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform {
namespace {

bool IsListedIn(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A list with CRLF line ends still matches, since the '\r' is not part of the name.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == name) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

bool IsHiddenItem(const std::string& path) {
    const std::string name = LastPathComponent(path);
    if (name.empty() || name == "/") return false;
    if (name.front() == '.') return true;
    // For a bare name the parent is empty, which leaves ".hidden" in the current directory.
    const Expected<std::string> list =
        ReadFileContents(AppendPathComponent(DeletingLastPathComponent(path), ".hidden"));
    return list && IsListedIn(*list, name);
}

}  // namespace platform
