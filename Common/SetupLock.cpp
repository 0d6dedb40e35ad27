#include "Common/SetupLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "Common/SetupLockOwner.h"
#include "Common/Trace.h"
#include "platform/FileLock.h"
#include "platform/ProcessIdentity.h"

namespace {

std::string& SetupLockFileNameOfThisProcess() {
    static std::string name = SetupLockFileName(platform::EffectiveUserId());
    return name;
}

}  // namespace

std::string SetupLockFileName(uid_t user) {
    return "/var/tmp/" CORVANA_VENDOR_PREFIX ".remote.app.Setup.install." + std::to_string(user) + ".lock";
}

const char* g_setup_lock_file_name = SetupLockFileNameOfThisProcess().c_str();

void SetSetupLockUser(uid_t user) {
    SetupLockFileNameOfThisProcess() = SetupLockFileName(user);
    g_setup_lock_file_name = SetupLockFileNameOfThisProcess().c_str();
}

namespace {

constexpr mode_t kLockFileMode = 0644;
// A starting launcher holds the lock for the instant that it looks at the file;
// an installer that meets it waits this long rather than go on without the lock.
constexpr auto kLauncherLookLimit = std::chrono::milliseconds(250);
constexpr auto kLauncherLookPoll = std::chrono::milliseconds(5);

// The held setup lock of this process; empty while none is held.
std::optional<platform::ExclusiveFileLock> g_setup_lock_desc;

// The file holds the installer's process id from its first instant: a file
// that nobody holds, or that names no process, is never one in progress.
std::optional<platform::ExclusiveFileLock> AcquireSetupLock() {
    const auto deadline = std::chrono::steady_clock::now() + kLauncherLookLimit;
    const std::string record = SetupLockOwnerRecord();
    for (;;) {
        auto lock = platform::ExclusiveFileLock::TryAcquireWithContents(g_setup_lock_file_name, kLockFileMode, record);
        if (lock) return std::move(*lock);
        // The caller goes on without the lock, whatever kept it out.
        if (lock.error().value() != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kLauncherLookPoll);
    }
}

bool RefuseToStart(const std::string& reason) {
    TRACE("setup lock %@ %@: not starting", g_setup_lock_file_name, reason);
    return true;
}

// Removes a lock file that nobody holds (we hold its lock now) when it cannot
// belong to a running installation; answers whether the launcher must stay away.
bool RemoveUnlessItMayBelongToAnInstallation(platform::ExclusiveFileLock lock) {
    const LeftOverJudgement judgement = JudgeLeftOverSetupLock(lock);
    const std::string reason = DescribeLeftOverSetupLock(judgement);
    if (!CannotBelongToRunningInstallation(judgement.verdict)) {
        return RefuseToStart(reason);
    }
    if (const platform::Status removed = lock.releaseAndRemove()) {
        TRACE("setup lock %@ %@: removed it, starting", g_setup_lock_file_name, reason);
    } else {
        TRACE("setup lock %@ %@: cannot remove it (%s), starting", g_setup_lock_file_name, reason,
              std::strerror(removed.error().value()));
    }
    return false;
}

}  // namespace

bool EnterSetupBlock() {
    if (g_setup_lock_desc) {
        return true;
    }
    g_setup_lock_desc = AcquireSetupLock();
    return g_setup_lock_desc.has_value();
}

int ExitSetupBlock() {
    if (!g_setup_lock_desc) {
        return -1;
    }
    const bool removed = g_setup_lock_desc->releaseAndRemove().has_value();
    g_setup_lock_desc.reset();
    return removed ? 0 : -1;
}

bool IsSetupBlockExist() {
    platform::ExistingLockAttempt look = platform::ExclusiveFileLock::TryAcquireExisting(g_setup_lock_file_name);
    TRACE("error:%d", look.error.value());
    switch (look.probe) {
        case platform::LockProbe::Free: return RemoveUnlessItMayBelongToAnInstallation(std::move(*look.lock));
        case platform::LockProbe::Held: return RefuseToStart("is held by a running installation");
        case platform::LockProbe::Missing:
        case platform::LockProbe::Unreadable:  // no permission to look, for example
            return false;
    }
    return false;
}
