#pragma once

#include <optional>

#include "platform/FileLock.h"

// The installer's single-instance lock: an empty file in /var/tmp held with an
// exclusive advisory lock for the whole run, so that one installer works at a
// time. It is not the setup lock that keeps the launcher away while installing.

extern const char* const g_lock_file_name;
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
