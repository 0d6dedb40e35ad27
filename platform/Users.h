#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

std::optional<std::string> UserNameForUid(uid_t uid);  // getpwuid_r
// The home folder of the user of that name (getpwnam_r); nothing when there is no such user.
std::optional<std::string> HomeFolderOfUser(const std::string& userName);
// The first user of the user database whose home folder is folder.
std::optional<std::string> UserWithHomeFolder(const std::string& folder);
// The explicit member list of a group (getgrnam_r); nothing when there is no such group.
std::optional<std::vector<std::string>> GroupMembers(const std::string& groupName);

}  // namespace platform
