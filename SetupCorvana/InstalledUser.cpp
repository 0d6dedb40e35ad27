#include "SetupCorvana/InstalledUser.h"

#include <unistd.h>

#include "Common/InstallApplicationOwner.h"
#include "Common/SetupLock.h"
#include "SetupCorvana/InstanceLock.h"
#include "platform/PasswordDatabase.h"

uid_t InstalledUser(const InstallerCommand& command) {
    if (!command.homeFolder) {
        return geteuid();
    }
    const std::optional<std::string> owner = InstallationOwner(*command.homeFolder);
    if (!owner) {
        return geteuid();
    }
    const platform::Expected<platform::UserEntry> user = platform::FindUser(*owner);
    return user ? user->uid : geteuid();
}

void ScopeLocksToInstalledUser(const InstallerCommand& command) {
    const uid_t user = InstalledUser(command);
    SetInstanceLockUser(user);
    SetSetupLockUser(user);
}
