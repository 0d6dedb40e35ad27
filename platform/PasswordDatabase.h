#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// Look-ups in the password and group databases (NSS) through the reentrant
// calls, with a buffer that grows until the entry fits.

struct UserEntry {
    std::string name;
    std::string homeFolder;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;  // the explicit member list
};

// getpwuid_r and getpwnam_r; the error is ENOENT when there is no such user.
[[nodiscard]] Expected<UserEntry> FindUser(uid_t uid);
[[nodiscard]] Expected<UserEntry> FindUser(const std::string& name);
// The first user of the database whose home folder is folder (getpwent_r, one
// walk at a time in the process).
[[nodiscard]] std::optional<UserEntry> FindUserWithHomeFolder(const std::string& folder);
// getgrnam_r; the error is ENOENT when there is no such group.
[[nodiscard]] Expected<GroupEntry> FindGroup(const std::string& name);

}  // namespace platform
