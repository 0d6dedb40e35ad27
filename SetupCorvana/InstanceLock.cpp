#include "SetupCorvana/InstanceLock.h"

const char* const g_lock_file_name = "/var/tmp/" CORVANA_VENDOR_PREFIX ".remote.app.Setup.lock";
std::optional<platform::ExclusiveFileLock> g_lock_desc;

namespace {
constexpr mode_t kLockFileMode = 0644;
}

bool enterAtomicInstance() {
    g_lock_desc = platform::ValueOrNothing(platform::ExclusiveFileLock::TryAcquire(g_lock_file_name, kLockFileMode));
    return g_lock_desc.has_value();
}

void exitAtomicInstance() {
    if (!g_lock_desc) {
        return;
    }
    // Deleting while still holding the lock: a newcomer that opened the file in
    // the meantime notices the deletion after locking and starts over on a new file.
    (void)g_lock_desc->releaseAndRemove();
    g_lock_desc.reset();
}
