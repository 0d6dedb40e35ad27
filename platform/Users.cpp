#include "platform/Users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// The reentrant look-ups want a caller's buffer; grow it until the entry fits.
template <typename Entry, typename Lookup>
std::optional<std::vector<char>> LookUpEntry(Entry& entry, Lookup lookup) {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        Entry* result = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (error == 0) {
            if (result == nullptr) return std::nullopt;
            return buffer;
        }
        if (error != ERANGE || buffer.size() > (1u << 24)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::string> UserNameForUid(uid_t uid) {
    passwd entry{};
    const auto buffer = LookUpEntry(entry, [uid](passwd* e, char* b, std::size_t n, passwd** r) {
        return getpwuid_r(uid, e, b, n, r);
    });
    if (!buffer || entry.pw_name == nullptr) return std::nullopt;
    return std::string(entry.pw_name);
}

std::optional<std::string> HomeFolderOfUser(const std::string& userName) {
    passwd entry{};
    const auto buffer = LookUpEntry(entry, [&userName](passwd* e, char* b, std::size_t n, passwd** r) {
        return getpwnam_r(userName.c_str(), e, b, n, r);
    });
    if (!buffer || entry.pw_dir == nullptr) return std::nullopt;
    return std::string(entry.pw_dir);
}

std::optional<std::string> UserWithHomeFolder(const std::string& folder) {
    // The database is walked with its process-wide cursor, so one walk at a time.
    static std::mutex walking;
    const std::lock_guard lock(walking);
    setpwent();
    std::optional<std::string> found;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    while (getpwent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        if (entry.pw_dir != nullptr && folder == entry.pw_dir && entry.pw_name != nullptr) {
            found = entry.pw_name;
            break;
        }
    }
    endpwent();
    return found;
}

std::optional<std::vector<std::string>> GroupMembers(const std::string& groupName) {
    group entry{};
    const auto buffer = LookUpEntry(entry, [&groupName](group* e, char* b, std::size_t n, group** r) {
        return getgrnam_r(groupName.c_str(), e, b, n, r);
    });
    if (!buffer) return std::nullopt;
    std::vector<std::string> members;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        members.emplace_back(*member);
    }
    return members;
}

}  // namespace platform
