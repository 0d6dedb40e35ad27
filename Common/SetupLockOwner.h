#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/FileLock.h"

// Who a setup lock file belongs to. The installer writes its process id into
// the lock file while it holds it; a file that nobody holds is judged from that
// id and from its age against the system's last start.

// What the installer writes into the lock file that it holds.
std::string SetupLockOwnerRecord();

enum class LeftOverSetupLock {
    OwnerEnded,          // names a process that no longer runs
    OwnerIsNoInstaller,  // names a process that runs another program
    OlderThanBoot,       // made before the system last started
    OwnerStillRuns,      // names a running installer
    NoOwnerSinceBoot,    // names no process (made by someone else) and is newer than the last start
};

struct LeftOverJudgement {
    LeftOverSetupLock verdict;
    std::optional<pid_t> owner;
};

// Judges a lock file whose lock the caller has just taken, so nobody else holds it.
LeftOverJudgement JudgeLeftOverSetupLock(const platform::ExclusiveFileLock& lock);
// Whether a file so judged cannot belong to a running installation.
bool CannotBelongToRunningInstallation(LeftOverSetupLock verdict);
// The judgement for the log, completing "setup lock <path> ...".
std::string DescribeLeftOverSetupLock(const LeftOverJudgement& judgement);
