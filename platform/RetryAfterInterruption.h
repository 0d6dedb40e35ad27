#pragma once

#include <cerrno>

namespace platform {

// Makes a system call again for as long as a signal interrupts it: call answers
// -1 with errno EINTR then. Answers what the last call answered, errno intact.
template <typename Call>
auto RetryAfterInterruption(Call&& call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

}  // namespace platform
