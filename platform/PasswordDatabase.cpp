/*
 * Looks up users and groups in the system databases and copies what it finds into strings that own
 * their text. Searches by id or name share one retry loop, which takes the system call and the
 * conversion as parameters. The search by home folder instead steps through the entries until one
 * matches; its calls share a cursor, so the whole walk runs under one lock.
 */
#include "platform/PasswordDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

constexpr std::size_t kLargestBuffer = 1u << 24;

// Building a std::string from a null pointer is undefined, so a null field becomes an empty
// string.
std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

UserEntry UserFrom(const passwd& entry) {
    return UserEntry{TextOrEmpty(entry.pw_name), TextOrEmpty(entry.pw_dir), entry.pw_uid, entry.pw_gid};
}

// Calls lookup(entry, buffer, size, &result) with a growing buffer and hands the
// filled entry to make while the buffer still holds its strings.
template <typename Entry, typename Result, typename Lookup, typename Make>
Expected<Result> LookUp(Lookup lookup, Make make) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest; the search then starts with 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        Entry entry{};
        Entry* result = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (error == 0) {
            // Success with a null result is how these calls report that nothing matched.
            if (result == nullptr) return Failure(std::errc::no_such_file_or_directory);
            return make(entry);
        }
        // ERANGE alone means that the buffer was too small. The size is tested before doubling:
        // starting from 1024, a buffer of exactly 1 << 24 bytes still doubles, and 1 << 25 is the
        // last size tried.
        if (error != ERANGE || buffer.size() > kLargestBuffer) return Failure(SystemError(error));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Expected<UserEntry> FindUser(uid_t uid) {
    return LookUp<passwd, UserEntry>([uid](passwd* entry, char* buffer, std::size_t size,
                                           passwd** result) { return getpwuid_r(uid, entry, buffer, size, result); },
                                     UserFrom);
}

Expected<UserEntry> FindUser(const std::string& name) {
    return LookUp<passwd, UserEntry>(
        [&name](passwd* entry, char* buffer, std::size_t size, passwd** result) {
            return getpwnam_r(name.c_str(), entry, buffer, size, result);
        },
        UserFrom);
}

std::optional<UserEntry> FindUserWithHomeFolder(const std::string& folder) {
    // The database is walked with its process-wide cursor, so one walk at a time.
    static std::mutex walking;
    const std::lock_guard lock(walking);
    setpwent();
    std::optional<UserEntry> found;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    while (getpwent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        // The folders are compared as plain text, so "/home/a/" does not match an entry with
        // "/home/a".
        if (entry.pw_dir != nullptr && folder == entry.pw_dir && entry.pw_name != nullptr) {
            found = UserFrom(entry);
            break;
        }
    }
    // Reached with or without a match, so the database is closed before the lock is released.
    endpwent();
    return found;
}

Expected<GroupEntry> FindGroup(const std::string& name) {
    return LookUp<group, GroupEntry>(
        [&name](group* entry, char* buffer, std::size_t size, group** result) {
            return getgrnam_r(name.c_str(), entry, buffer, size, result);
        },
        [](const group& entry) {
            GroupEntry found{TextOrEmpty(entry.gr_name), {}};
            for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
                found.members.emplace_back(*member);
            }
            return found;
        });
}

}  // namespace platform
