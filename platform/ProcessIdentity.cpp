/*
 * Asks the kernel anew on each call and keeps nothing in between.
 */
#include "platform/ProcessIdentity.h"

#include <unistd.h>

namespace platform {

uid_t EffectiveUserId() { return geteuid(); }

pid_t CurrentProcessId() { return getpid(); }

std::string RunningExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long target short without an error, so a filled buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::string();
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace platform
