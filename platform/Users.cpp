/*
 * Looks up a user or group entry through PasswordDatabase and hands back a single field of it. The
 * cause of a failed lookup is dropped, so to the caller every failure looks the same: nothing.
 */
#include "platform/Users.h"

#include "platform/PasswordDatabase.h"

namespace platform {

std::optional<std::string> UserNameForUid(uid_t uid) {
    const Expected<UserEntry> user = FindUser(uid);
    if (!user) return std::nullopt;
    return user->name;
}

std::optional<std::string> HomeFolderOfUser(const std::string& userName) {
    const Expected<UserEntry> user = FindUser(userName);
    if (!user) return std::nullopt;
    return user->homeFolder;
}

std::optional<std::string> UserWithHomeFolder(const std::string& folder) {
    const std::optional<UserEntry> user = FindUserWithHomeFolder(folder);
    if (!user) return std::nullopt;
    return user->name;
}

std::optional<std::vector<std::string>> GroupMembers(const std::string& groupName) {
    // Not const, so that the member list can be moved out instead of copied.
    Expected<GroupEntry> group = FindGroup(groupName);
    if (!group) return std::nullopt;
    return std::move(group->members);
}

}  // namespace platform
