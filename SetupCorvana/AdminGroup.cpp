#include "SetupCorvana/AdminGroup.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/Plist.h"
#include "platform/ProcessIdentity.h"
#include "platform/Users.h"

namespace {
constexpr const char* kDefaultAdministratorsGroup = "admin";
}

std::string AdministratorsGroupName() {
    const auto settings = platform::Bundle::Main().dictionaryResource("InstallerSettings");
    const auto name = settings ? platform::StringForKey(*settings, "AdminGroup") : std::nullopt;
    return name && !name->empty() ? *name : kDefaultAdministratorsGroup;
}

bool IsAdminGroup() {
    // The superuser is an administrator, listed in the group or not.
    if (platform::EffectiveUserId() == 0) {
        return true;
    }
    const auto userName = platform::UserNameForUid(platform::EffectiveUserId());
    if (!userName) {
        return false;
    }
    const auto members = platform::GroupMembers(AdministratorsGroupName());
    if (!members) {
        return false;
    }
    return std::ranges::find(*members, *userName) != members->end();
}
