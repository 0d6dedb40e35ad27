#include "platform/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Task.h"

namespace platform {
namespace {

constexpr const char* kUserDirTool = "/usr/bin/xdg-user-dir";
constexpr const char* kGioTool = "/usr/bin/gio";

// A value of the key file: its own escapes for the backslash and line ends.
std::string KeyFileValue(std::string_view text) {
    std::string value;
    for (const char c : text) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value.push_back(c);
        }
    }
    return value;
}

// One argument of an Exec line: in double quotes, with the characters that the
// format reserves inside quotes escaped, and "%" doubled (a field code otherwise).
std::string QuotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// This user's desktop folder as the desktop names it.
std::optional<std::string> AskedDesktopFolder() {
    const Expected<TaskResult> answer = RunTask(kUserDirTool, {"DESKTOP"});
    if (!answer || answer->endedBySignal || answer->terminationStatus != 0) return std::nullopt;
    std::string folder = WithoutLineEnd(answer->output);
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    return folder;
}

// XDG_DESKTOP_DIR of a home's user-dirs.dirs, in the file's own form: a
// quoted "$HOME/..." or absolute path.
std::optional<std::string> ReadDesktopFolder(const std::string& home) {
    const auto contents = ReadFileContents(AppendPathComponent(home, ".config/user-dirs.dirs"));
    if (!contents) return std::nullopt;
    std::istringstream lines(*contents);
    std::string line;
    std::optional<std::string> folder;
    while (std::getline(lines, line)) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.find_first_of("\"\\`") != std::string::npos) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            folder = AppendPathComponent(home, value.substr(5));
        } else if (!value.empty() && value.front() == '/') {
            folder = value;
        }
    }
    return folder;
}

// A session of the file's owner is there to keep the file's metadata.
bool OwnersSessionIsHere(const std::string& path) {
    struct stat status {};
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && *bus != '\0' && lstat(path.c_str(), &status) == 0 && status.st_uid == geteuid();
}

void MarkTrusted(const std::string& path) {
    if (access(kGioTool, X_OK) != 0 || !OwnersSessionIsHere(path)) return;
    // A desktop that keeps no such metadata refuses; the entry works all the same elsewhere.
    (void)RunTask(kGioTool, {"set", "-t", "string", path, "metadata::trusted", "true"});
}

}  // namespace

std::string DesktopEntryFileName(const std::string& name) { return name + ".desktop"; }

std::string DesktopEntryText(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    text += "Name=" + KeyFileValue(entry.name) + "\n";
    text += "Exec=" + KeyFileValue(QuotedExecArgument(entry.program)) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + KeyFileValue(entry.icon) + "\n";
    text += "Terminal=false\nStartupNotify=true\n";
    if (!entry.windowClass.empty()) text += "StartupWMClass=" + KeyFileValue(entry.windowClass) + "\n";
    return text;
}

std::string DesktopFolderOfHome(const std::string& home) {
    const bool ownHome = AppendPathComponent(home, "") == HomeDirectory();
    const std::optional<std::string> named = ownHome ? AskedDesktopFolder() : ReadDesktopFolder(home);
    return named.value_or(AppendPathComponent(home, "Desktop"));
}

Status WriteDesktopEntry(const std::string& path, const DesktopEntry& entry) {
    if (Status written = WriteFileAtomically(path, DesktopEntryText(entry)); !written) return written;
    if (chmod(path.c_str(), 0755) != 0) return LastSystemFailure();
    MarkTrusted(path);
    return {};
}

}  // namespace platform
