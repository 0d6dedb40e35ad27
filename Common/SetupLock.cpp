#include "Common/SetupLock.h"

#include <cerrno>
#include <optional>

#include "Common/Trace.h"
#include "platform/FileLock.h"

const char* const g_setup_lock_file_name = "/var/tmp/" CORVANA_VENDOR_PREFIX ".remote.app.Setup.install.lock";

namespace {

constexpr mode_t kLockFileMode = 0644;

// The held setup lock of this process; empty while none is held.
std::optional<platform::ExclusiveFileLock> g_setup_lock_desc;

}  // namespace

bool EnterSetupBlock() {
    if (g_setup_lock_desc) {
        return true;
    }
    g_setup_lock_desc = platform::ExclusiveFileLock::TryAcquire(g_setup_lock_file_name, kLockFileMode);
    return g_setup_lock_desc.has_value();
}

int ExitSetupBlock() {
    if (!g_setup_lock_desc) {
        return -1;
    }
    const int result = g_setup_lock_desc->releaseAndRemove();
    g_setup_lock_desc.reset();
    return result;
}

bool IsSetupBlockExist() {
    const int error = platform::ProbeExclusiveLock(g_setup_lock_file_name);
    TRACE("error:%d", error);
    switch (error) {
        case 0:            // present and free: left over by an installer that ended without releasing it
        case EWOULDBLOCK:  // present and held: an installation is running
            return true;
        case ENOENT:
        default:           // no permission to look, for example
            return false;
    }
}
