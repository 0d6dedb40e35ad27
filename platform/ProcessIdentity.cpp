#include "platform/ProcessIdentity.h"

#include <unistd.h>

namespace platform {

uid_t EffectiveUserId() { return geteuid(); }

pid_t CurrentProcessId() { return getpid(); }

}  // namespace platform
