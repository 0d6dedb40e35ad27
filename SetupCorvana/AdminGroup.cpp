/*
 * Decides whether the effective user is an administrator in two look-ups: the user id gives a
 * name, and the group's name gives the member list to search for it. If either look-up fails, the
 * answer is no.
 */
#include "SetupCorvana/AdminGroup.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/PasswordDatabase.h"
#include "platform/Plist.h"
#include "platform/ProcessIdentity.h"

namespace {
constexpr const char* kDefaultAdministratorsGroup = "admin";
}

std::string AdministratorsGroupName() {
    const auto settings = platform::Bundle::Main().dictionaryResource("InstallerSettings");
    const auto name = settings ? platform::StringForKey(*settings, "AdminGroup") : std::nullopt;
    // An empty setting falls back to the default just as a missing one does.
    return name && !name->empty() ? *name : kDefaultAdministratorsGroup;
}

bool IsAdminGroup() {
    // The superuser is an administrator, listed in the group or not.
    if (platform::EffectiveUserId() == 0) {
        return true;
    }
    const auto user = platform::FindUser(platform::EffectiveUserId());
    if (!user) {
        return false;
    }
    const auto group = platform::FindGroup(AdministratorsGroupName());
    if (!group) {
        return false;
    }
    return std::ranges::find(group->members, user->name) != group->members.end();
}
