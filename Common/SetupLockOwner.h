#pragma once

#include <optional>
#include <string>

#include "platform/FileLock.h"
#include "platform/ProcessIdentity.h"

// Who a setup lock file belongs to. The installer's lock file holds its process
// id, and is locked, from the moment it has its name; a file that nobody holds
// is judged from that id and from its age against the system's last start.

// What the installer writes into the lock file that it holds.
std::string SetupLockOwnerRecord();

enum class LeftOverSetupLock {
    OwnerEnded,          // names a process that no longer runs
    OwnerIsNoInstaller,  // names a process that runs another program
    OlderThanBoot,       // made before the system last started
    OwnerStillRuns,      // names a running installer
    NamesNoProcess,      // empty or unreadable: an installer's file names it from its first instant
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
