#include "UninstallCorvana/RemovalGuard.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "UninstallCorvana/IgnoringCase.h"

namespace {

namespace fs = std::filesystem;

// "/a//b/./c/" gives "/a/b/c"; the root stays "/".
std::string Tidy(const std::string& path) {
    std::string tidy = fs::path(path).lexically_normal().string();
    while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
    return tidy;
}

bool ClimbsUp(const std::string& path) {
    for (const fs::path& component : fs::path(path)) {
        if (component == "..") return true;
    }
    return false;
}

// What a deletion of path really reaches: the links of the folders on the way
// are followed, the last component itself is not.
std::string ReachedPath(const std::string& tidyPath) {
    if (tidyPath == "/") return tidyPath;
    const fs::path path(tidyPath);
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), error);
    if (error) return tidyPath;
    return Tidy((parent / path.filename()).string());
}

std::string CanonicalOrSelf(const std::string& tidyPath) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(tidyPath, error);
    return error ? tidyPath : Tidy(canonical.string());
}

// Whether folder is path itself or one of the folders that hold it.
bool HoldsOrIs(const std::string& folder, const std::string& path) {
    if (folder == "/") return true;
    return EqualIgnoringCase(folder, path) || StartsWithIgnoringCase(path, folder + "/");
}

}  // namespace

std::optional<std::string> WhyProtected(const std::string& path, const std::string& homeFolder) {
    if (path.empty() || path.front() != '/') return "not an absolute path";
    if (ClimbsUp(path)) return "the path contains \"..\"";
    const std::string tidy = Tidy(path);
    const std::vector<std::string> targets{tidy, ReachedPath(tidy)};
    const std::string home = Tidy(homeFolder);
    const std::vector<std::string> homes{home, CanonicalOrSelf(home)};
    for (const std::string& target : targets) {
        if (target == "/") return "the root folder";
        for (const std::string& someHome : homes) {
            if (HoldsOrIs(target, someHome)) return "the home folder or a folder that holds it";
        }
    }
    return std::nullopt;
}
