/*
 * Finds the process's temporary, runtime, home and volumes folders, and joins and cuts paths as
 * text. The folder functions try an environment variable first and fall back to a name built from
 * the effective user id or to the password database. A runtime folder from the environment counts
 * only when it is absolute and passes the private-folder check. The functions for the last
 * component, the parent and the extension first bring the separators to one form, so they need not
 * handle doubled or trailing slashes.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/PasswordDatabase.h"
#include "platform/PrivateFolder.h"
#include "platform/Text.h"

namespace platform {
namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Collapses repeated "/" and drops a trailing one ("/" itself stays).
std::string StandardizeSeparators(std::string_view path) {
    // Each '/' is compared with the last character kept, so "//a///b/" becomes "/a/b/" in the loop
    // and "/a/b" after the final step.
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !result.empty() && result.back() == '/') continue;
        result.push_back(c);
    }
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// Only chooses the name; VolumesDirectory makes the folder and reports a failure.
std::string VolumesParentCandidate() {
    const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/' && CheckPrivateFolder(runtime, OthersMay::Nothing)) {
        return StandardizeSeparators(runtime) + "/corvana-volumes";
    }
    return "/tmp/corvana-volumes-" + std::to_string(geteuid());
}

// A folder of this process's own below /tmp, made once, for when the user's
// temporary folder is taken by someone else: nobody can have made it beforehand.
std::string FreshPrivateTemporaryFolder(const std::string& taken) {
    // The initializer runs on the first call only. Later calls, from any thread, get the same
    // folder back and their argument is not looked at.
    static const std::string fresh = [&taken] {
        std::string pattern = taken + "-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real name, and it creates
        // the folder with mode 0700.
        if (mkdtemp(pattern.data()) == nullptr) {
            LogFormat("cannot make a private temporary folder %s: %s", pattern, std::strerror(errno));
            return taken;
        }
        LogFormat("the temporary folder %s is not this user's own: using %s", taken, pattern);
        return pattern;
    }();
    return fresh;
}

// The user's own temporary folder, as the original platform gives every user
// one: "/tmp" is shared by all users, and a fixed name in it could be anyone's.
std::string UsersTemporaryFolder() {
    const std::string path = "/tmp/corvana-" + std::to_string(geteuid());
    if (MakePrivateFolder(path, OthersMay::Nothing)) return path;
    return FreshPrivateTemporaryFolder(path);
}

}  // namespace

std::string TemporaryDirectory() {
    std::string directory = EnvironmentValue("TMPDIR");
    if (directory.empty()) directory = UsersTemporaryFolder();
    // The fallback paths are never empty, so back() is valid. The closing '/' lets a caller append
    // a name directly.
    if (directory.back() != '/') directory.push_back('/');
    return directory;
}

std::string PrivateRuntimeDirectory() {
    const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/' && CheckPrivateFolder(runtime, OthersMay::Nothing)) {
        return StandardizeSeparators(runtime);
    }
    return UsersTemporaryFolder();
}

std::string HomeDirectory() {
    const std::string home = EnvironmentValue("HOME");
    if (!home.empty()) return StandardizeSeparators(home);
    const Expected<UserEntry> user = FindUser(geteuid());
    return StandardizeSeparators(user ? user->homeFolder : "/");
}

Expected<std::string> VolumesDirectory() {
    const std::string path = VolumesParentCandidate();
    if (Status made = MakePrivateFolder(path, OthersMay::Nothing); !made) return Failure(made.error());
    return path;
}

std::string AppendPathComponent(std::string_view path, std::string_view component) {
    // Joining to an empty path would put a '/' in front and turn a relative name into an absolute
    // one.
    if (path.empty()) return StandardizeSeparators(component);
    if (component.empty()) return StandardizeSeparators(path);
    std::string joined(path);
    joined.push_back('/');
    joined.append(component);
    // Slashes doubled by the join collapse here: "/a/" and "/b" make "/a///b" and then "/a/b".
    return StandardizeSeparators(joined);
}

std::string LastPathComponent(std::string_view path) {
    const std::string standard = StandardizeSeparators(path);
    if (standard == "/") return standard;
    const std::size_t slash = standard.rfind('/');
    return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

std::string DeletingLastPathComponent(std::string_view path) {
    const std::string standard = StandardizeSeparators(path);
    if (standard == "/") return standard;
    const std::size_t slash = standard.rfind('/');
    if (slash == std::string::npos) return std::string();
    // The parent of "/a" is the root; the substr below would give an empty string, the answer for
    // a bare name.
    if (slash == 0) return "/";
    return standard.substr(0, slash);
}

std::string PathExtension(std::string_view path) {
    const std::string last = LastPathComponent(path);
    const std::size_t dot = last.rfind('.');
    // A dot at the front does not start an extension: ".profile" has none, while "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0 || last == "/") return std::string();
    return last.substr(dot + 1);
}

std::string DeletingPathExtension(std::string_view path) {
    const std::string standard = StandardizeSeparators(path);
    const std::string last = LastPathComponent(standard);
    const std::size_t dot = last.rfind('.');
    // In ".." the last dot is at index 1, so dot == 0 does not catch it, and the cut below would
    // leave ".".
    if (dot == std::string::npos || dot == 0 || last == "..") return standard;
    // The cut is measured from the end: "/x/a.txt" has 8 characters and its last component 5 with
    // the dot at 1, so 8 - 4 leaves "/x/a".
    return standard.substr(0, standard.size() - (last.size() - dot));
}

std::vector<std::string> SplitAtSlash(std::string_view path) { return SplitText(path, '/'); }

// Accepts names that stay directly inside the folder they are joined to. A NUL is refused because
// system calls would end the name there.
bool IsSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace platform
