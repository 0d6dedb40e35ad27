#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// The kernel keeps this many characters of a program's command name
// (/proc/<pid>/comm, the name the program was started under).
inline constexpr std::size_t kCommandNameLength = 15;
// A process's program name is the file name of its executable, kept to this
// many characters, as the original platform keeps command names.
inline constexpr std::size_t kProgramNameLength = 16;

// Whether a command name as the kernel keeps it stands for name: they agree over
// at most kCommandNameLength characters, so a longer name matches on its first
// characters and a shorter one must be equal. Program names compare the same
// way over kProgramNameLength characters.
bool CommandNameMatches(std::string_view commandName, std::string_view name);

// The processes whose program matches name: the file name of the executable
// behind /proc/<pid>/exe, so that a program started through a link of another
// name is found; /proc/<pid>/comm where that link cannot be read. With
// realUser, only those whose real user is that one. Processes that have ended,
// also those not yet reaped by their parent, are left out. The error says why
// the process table cannot be read.
[[nodiscard]] Expected<std::vector<pid_t>> FindProcessesByCommandName(std::string_view name,
                                                                      std::optional<uid_t> realUser = std::nullopt);

// Whether a process of any user with that command name runs; false when the
// process table cannot be read.
bool IsProcessWithCommandNameRunning(std::string_view name);

// The program name of process pid (as above, kept to its length); nothing when no such
// process runs (also when it has ended but is not yet reaped).
std::optional<std::string> RunningProcessCommandName(pid_t pid);

}  // namespace platform
