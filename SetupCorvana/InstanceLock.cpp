#include "SetupCorvana/InstanceLock.h"

#include <cerrno>

#include "platform/Log.h"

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
    auto lock = platform::ExclusiveFileLock::TryAcquire(g_lock_file_name, kLockFileMode);
    if (!lock) {
        // Another installer holds it: the caller tells the user so.
        if (lock.error().value() != EWOULDBLOCK) {
            platform::LogFormat("cannot take the installer's instance lock %@: %s", g_lock_file_name,
                                lock.error().message());
        }
        g_lock_desc.reset();
        return false;
    }
    g_lock_desc = std::move(*lock);
    return true;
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
