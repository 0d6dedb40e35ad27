#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Who this process is: the user whose rights it has (the effective user), its
// process id and the program it runs.
uid_t EffectiveUserId();
pid_t CurrentProcessId();
// The path of the running program (/proc/self/exe); empty when it cannot be read.
std::string RunningExecutablePath();

}  // namespace platform
