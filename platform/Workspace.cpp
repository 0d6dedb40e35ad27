/*
 * Opens files and web addresses by launching a detached program, and reports whether the launch
 * worked, not what the program did afterwards. A path must exist and is made absolute, then runs
 * as an application bundle or goes to the opener. An address needs only a well-formed scheme to
 * reach the same opener.
 */
#include "platform/Workspace.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Task.h"

namespace platform {
namespace {

constexpr const char* kOpenerVariable = "CORVANA_OPEN_PROGRAM";
constexpr const char* kDefaultOpener = "/usr/bin/xdg-open";

bool IsApplicationBundle(const std::string& path) { return PathExtension(path) == "app" && IsDirectory(path); }

// An absolute path never begins with "-", so the opener cannot take it for an option.
std::optional<std::string> AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return std::nullopt;
    }
    std::string normal = absolute.lexically_normal().string();
    // "/opt/X.app/" becomes "/opt/X.app"; the size test keeps the root "/" from turning into an
    // empty path.
    if (normal.size() > 1 && normal.ends_with('/')) {
        normal.pop_back();
    }
    return normal;
}

// "scheme:" as RFC 3986 has it: a letter, then letters, digits, "+", "-" or ".".
bool HasScheme(const std::string& url) {
    // "a+1:x" passes, while ":x", "1a:x" and "/tmp/a:b" fail. What passes begins with a letter, so
    // the opener cannot take it for an option either.
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool HandToOpener(const std::string& item) { return LaunchDetachedTask(OpenerProgramPath(), {item}).has_value(); }

}  // namespace

std::string OpenerProgramPath() {
    // Read at each call, so a changed variable counts from the next item on.
    const char* opener = std::getenv(kOpenerVariable);
    return opener && *opener ? opener : kDefaultOpener;
}

bool OpenFile(const std::string& path) {
    if (!FileExists(path)) {
        return false;
    }
    const std::optional<std::string> absolute = AbsolutePath(path);
    if (!absolute) {
        return false;
    }
    if (IsApplicationBundle(*absolute)) {
        return LaunchDetachedTask(Bundle(*absolute).executablePath(), {}).has_value();
    }
    return HandToOpener(*absolute);
}

bool OpenURL(const std::string& url) { return HasScheme(url) && HandToOpener(url); }

}  // namespace platform
