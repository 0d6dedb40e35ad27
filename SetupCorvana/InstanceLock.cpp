#include "SetupCorvana/InstanceLock.h"

namespace {

constexpr mode_t kLockFileMode = 0644;

std::string& InstanceLockFileNameOfThisProcess() {
    static std::string name = InstanceLockFileName(platform::EffectiveUserId());
    return name;
}

}  // namespace

std::string InstanceLockFileName(uid_t user) {
    return "/var/tmp/" CORVANA_VENDOR_PREFIX ".remote.app.Setup." + std::to_string(user) + ".lock";
}

const char* g_lock_file_name = InstanceLockFileNameOfThisProcess().c_str();
std::optional<platform::ExclusiveFileLock> g_lock_desc;

void SetInstanceLockUser(uid_t user) {
    InstanceLockFileNameOfThisProcess() = InstanceLockFileName(user);
    g_lock_file_name = InstanceLockFileNameOfThisProcess().c_str();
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
