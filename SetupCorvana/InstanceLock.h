#pragma once

#include <optional>
#include <string>

#include "platform/FileLock.h"
#include "platform/ProcessIdentity.h"

// The installer's single-instance lock: an empty file in /var/tmp held with an
// exclusive advisory lock for the whole run, so that one installer works at a
// time. It is not the setup lock that keeps the launcher away while installing.

// "/var/tmp/" + the vendor prefix + ".remote.app.Setup." + the user id + ".lock":
// one installer at a time for each user whose home is installed.
std::string InstanceLockFileName(uid_t user);
// This process's instance lock file: the effective user's until
// SetInstanceLockUser names the user whose home this installer installs.
extern const char* g_lock_file_name;
void SetInstanceLockUser(uid_t user);
// The held lock; nothing before it is taken and whenever taking it failed.
extern std::optional<platform::ExclusiveFileLock> g_lock_desc;

// Takes the lock without waiting; false when another installer holds it or the
// file cannot be created.
bool enterAtomicInstance();
// Deletes the lock file and releases the lock; does nothing when no lock is
// held, so a refused instance never deletes the holder's file.
void exitAtomicInstance();

// Holds the instance lock, when it can be taken, for the life of the object.
class AtomicInstanceScope {
public:
    AtomicInstanceScope() : held_(enterAtomicInstance()) {}
    ~AtomicInstanceScope() { exitAtomicInstance(); }
    AtomicInstanceScope(const AtomicInstanceScope&) = delete;
    AtomicInstanceScope& operator=(const AtomicInstanceScope&) = delete;

    bool held() const { return held_; }

private:
    bool held_;
};
