#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

std::optional<std::string> UserNameForUid(uid_t uid);  // getpwuid_r
// The explicit member list of a group (getgrnam_r); nothing when there is no such group.
std::optional<std::vector<std::string>> GroupMembers(const std::string& groupName);

}  // namespace platform
