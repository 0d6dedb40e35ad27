/*
 * Decides from an entry's path, type, mode and link target whether it may be unpacked, and throws
 * through Refuse when it may not. SplitEntryPath comes first, because CheckLinkTarget needs its
 * components to know how deep a link lies. The checks work on text and numbers alone and do not
 * touch the disk.
 */
#include "tools/diskimage/EntryRules.h"

#include <sys/stat.h>

#include "tools/diskimage/ToolError.h"

namespace diskimage {
namespace {

[[noreturn]] void Refuse(std::string_view path, std::string_view why) {
    throw ToolError("refusing entry \"" + std::string(path) + "\": " + std::string(why));
}

std::vector<std::string_view> SplitAtSlash(std::string_view text) {
    // Empty parts are kept, so "a//b" gives "a", "" and "b", and the callers decide what an empty
    // part means.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

}  // namespace

std::vector<std::string> SplitEntryPath(std::string_view path) {
    // C file calls stop at a NUL, so the name checked and the name created would differ.
    if (path.find('\0') != std::string_view::npos) {
        Refuse(path, "NUL in path");
    }
    if (path.starts_with('/')) {
        Refuse(path, "absolute path");
    }
    if (path == "." || path == "./") {
        return {};
    }
    // Only one slash is dropped: "a/b/" gives "a" and "b", while "a//" leaves an empty part and is
    // refused below.
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::vector<std::string> components;
    for (std::string_view part : SplitAtSlash(path)) {
        if (part == "..") {
            Refuse(path, "\"..\" in path");
        }
        if (part.empty() || part == ".") {
            Refuse(path, "malformed path");
        }
        components.emplace_back(part);
    }
    return components;
}

EntryKind ClassifyEntry(std::string_view path, mode_t type, mode_t mode, bool isHardLink) {
    // Comes before the hard link return, so a hard link with a set-id bit is refused as well.
    if (mode & (S_ISUID | S_ISGID)) {
        Refuse(path, "set-id bit");
    }
    // The link flag outranks the type, which for a hard link may be that of the file it points to.
    if (isHardLink) {
        return EntryKind::HardLink;
    }
    switch (type) {
        case S_IFDIR: return EntryKind::Folder;
        case S_IFREG: return EntryKind::File;
        case S_IFLNK: return EntryKind::SymbolicLink;
        case S_IFCHR:
        case S_IFBLK: Refuse(path, "device node");
        case S_IFIFO: Refuse(path, "FIFO");
        case S_IFSOCK: Refuse(path, "socket");
        default: Refuse(path, "unknown file type");
    }
}

void CheckLinkTarget(std::string_view path, const std::vector<std::string>& components, std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos) {
        Refuse(path, "empty symbolic link");
    }
    if (target.starts_with('/')) {
        Refuse(path, "symbolic link to an absolute path");
    }
    // Depth of the folder that holds the link, then walk the target from there.
    long depth = static_cast<long>(components.size()) - 1;
    // A link at a/b/link has three components and starts at depth 2. The target "../../x" goes 1,
    // 0, 1 and passes; "../../../x" reaches -1 and is refused. Testing at each step also catches a
    // target that leaves the volume and comes back in.
    for (std::string_view part : SplitAtSlash(target)) {
        if (part == "..") {
            if (--depth < 0) {
                Refuse(path, "symbolic link that leaves the volume");
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
}

}  // namespace diskimage
