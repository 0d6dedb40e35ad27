#include "platform/ProcessTable.h"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace platform {
namespace {

constexpr const char* kProcessTable = "/proc";

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

std::optional<pid_t> ProcessIdFromEntryName(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::string ProcessFile(pid_t pid, std::string_view file) {
    return std::string(kProcessTable) + "/" + std::to_string(pid) + "/" + std::string(file);
}

std::optional<std::string> CommandName(pid_t pid) {
    std::ifstream in(ProcessFile(pid, "comm"));
    std::string name;
    if (!in || !std::getline(in, name)) {
        return std::nullopt;
    }
    return name;
}

// The first of the four user ids on the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> RealUser(pid_t pid) {
    std::ifstream in(ProcessFile(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Uid:")) {
            std::istringstream fields(line.substr(4));
            uid_t uid = 0;
            if (fields >> uid) {
                return uid;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A process that has ended but is not yet reaped by its parent ("Z" in the
// state field of /proc/<pid>/stat, after the parenthesised command name).
bool HasEnded(pid_t pid) {
    std::ifstream in(ProcessFile(pid, "stat"));
    std::string stat;
    if (!std::getline(in, stat)) {
        return true;
    }
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0;
}

bool IsWanted(pid_t pid, std::string_view name, std::optional<uid_t> realUser) {
    const std::optional<std::string> commandName = CommandName(pid);
    if (!commandName || !CommandNameMatches(*commandName, name) || HasEnded(pid)) {
        return false;
    }
    return !realUser || RealUser(pid) == realUser;
}

}  // namespace

bool CommandNameMatches(std::string_view commandName, std::string_view name) {
    return commandName.substr(0, kCommandNameLength) == name.substr(0, kCommandNameLength);
}

std::optional<std::vector<pid_t>> FindProcessesByCommandName(std::string_view name, std::optional<uid_t> realUser) {
    const Directory table(opendir(kProcessTable));
    if (!table) {
        return std::nullopt;
    }
    std::vector<pid_t> found;
    while (const dirent* entry = readdir(table.get())) {
        const std::optional<pid_t> pid = ProcessIdFromEntryName(entry->d_name);
        if (pid && IsWanted(*pid, name, realUser)) {
            found.push_back(*pid);
        }
    }
    return found;
}

bool IsProcessWithCommandNameRunning(std::string_view name) {
    const std::optional<std::vector<pid_t>> found = FindProcessesByCommandName(name);
    return found && !found->empty();
}

std::optional<std::string> RunningProcessCommandName(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::optional<std::string> commandName = CommandName(pid);
    if (!commandName || HasEnded(pid)) return std::nullopt;
    return commandName;
}

}  // namespace platform
