#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DirectoryStream.h"

namespace platform {
namespace {

constexpr const char* kProcessTable = "/proc";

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

// The file name of the program that the process runs, from the link
// /proc/<pid>/exe: the same however the program was started (through a link of
// another name, for example). Nothing when the link cannot be read, as for
// another user's process.
std::optional<std::string> ExecutableName(pid_t pid) {
    constexpr std::string_view kDeletedMark = " (deleted)";  // the program's file was replaced or removed
    std::string target(4096, '\0');
    const ssize_t length = readlink(ProcessFile(pid, "exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    if (target.ends_with(kDeletedMark)) {
        target.resize(target.size() - kDeletedMark.size());
    }
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// A process's program name and how many of its characters count.
struct ProgramName {
    std::string name;
    std::size_t kept;
};

// The executable's file name where it can be read, else the command name.
std::optional<ProgramName> ProgramNameOf(pid_t pid) {
    if (std::optional<std::string> executable = ExecutableName(pid)) {
        return ProgramName{std::move(*executable), kProgramNameLength};
    }
    if (std::optional<std::string> command = CommandName(pid)) {
        return ProgramName{std::move(*command), kCommandNameLength};
    }
    return std::nullopt;
}

bool NamesAgree(std::string_view kept, std::string_view name, std::size_t length) {
    return kept.substr(0, length) == name.substr(0, length);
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
    const std::optional<ProgramName> program = ProgramNameOf(pid);
    if (!program || !NamesAgree(program->name, name, program->kept) || HasEnded(pid)) {
        return false;
    }
    return !realUser || RealUser(pid) == realUser;
}

}  // namespace

bool CommandNameMatches(std::string_view commandName, std::string_view name) {
    return NamesAgree(commandName, name, kCommandNameLength);
}

Expected<std::vector<pid_t>> FindProcessesByCommandName(std::string_view name, std::optional<uid_t> realUser) {
    Expected<DirectoryStream> table =
        DirectoryStream::Open(UniqueFd(open(kProcessTable, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!table) return Failure(table.error());
    const Expected<std::vector<std::string>> entries = table->names();
    if (!entries) return Failure(entries.error());
    std::vector<pid_t> found;
    for (const std::string& entry : *entries) {
        const std::optional<pid_t> pid = ProcessIdFromEntryName(entry);
        if (pid && IsWanted(*pid, name, realUser)) {
            found.push_back(*pid);
        }
    }
    return found;
}

bool IsProcessWithCommandNameRunning(std::string_view name) {
    const Expected<std::vector<pid_t>> found = FindProcessesByCommandName(name);
    return found && !found->empty();
}

std::optional<std::string> RunningProcessCommandName(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::optional<ProgramName> program = ProgramNameOf(pid);
    if (!program || HasEnded(pid)) return std::nullopt;
    return program->name.substr(0, program->kept);
}

}  // namespace platform
