#pragma once

#include <sys/types.h>

namespace platform {

// Who this process is: the user whose rights it has (the effective user) and
// its process id.
uid_t EffectiveUserId();
pid_t CurrentProcessId();

}  // namespace platform
