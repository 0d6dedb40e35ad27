/*
 * Resolves the command's home folder to an owner name and that name to a user id; a step that
 * fails falls back to the effective user.
 */
#include "SetupCorvana/InstalledUser.h"

#include "Common/InstallApplicationOwner.h"
#include "Common/SetupLock.h"
#include "SetupCorvana/InstanceLock.h"
#include "platform/PasswordDatabase.h"
#include "platform/ProcessIdentity.h"

uid_t InstalledUser(const InstallerCommand& command) {
    if (!command.homeFolder) {
        return platform::EffectiveUserId();
    }
    const std::optional<std::string> owner = InstallationOwner(*command.homeFolder);
    if (!owner) {
        return platform::EffectiveUserId();
    }
    const platform::Expected<platform::UserEntry> user = platform::FindUser(*owner);
    return user ? user->uid : platform::EffectiveUserId();
}

// Call this before taking the instance lock: enterAtomicInstance uses the file name that is set at
// that moment.
void ScopeLocksToInstalledUser(const InstallerCommand& command) {
    const uid_t user = InstalledUser(command);
    SetInstanceLockUser(user);
    SetSetupLockUser(user);
}
