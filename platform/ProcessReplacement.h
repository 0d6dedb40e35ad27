#pragma once

#include <string>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// Runs the program at launchPath in the place of this process (execv), never
// through a shell: its own name (argv[0]) is launchPath and the arguments follow
// it unchanged. It answers only when the program could not take this process's
// place, with the reason (ENOENT: no such file, EACCES: not executable, ...).
[[nodiscard]] Status ReplaceProcessWith(const std::string& launchPath, const std::vector<std::string>& arguments);

}  // namespace platform
