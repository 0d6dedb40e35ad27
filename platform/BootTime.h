#pragma once

#include <chrono>
#include <optional>

namespace platform {

// When the running system last started, in whole seconds: the "btime" line of
// the kernel's statistics, /proc/stat, or of a file in the same form named by
// CORVANA_PROC_STAT. Nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> LastBootTime();

}  // namespace platform
