#pragma once

// The setup lock: a file in /var/tmp that the installer holds, with an
// exclusive advisory lock, while it installs or updates the launcher; it holds
// the installer's process id. The launcher refuses to start while the file
// exists, unless the file cannot belong to a running installation.

#include <string>

#include "platform/ProcessIdentity.h"

// "/var/tmp/" + the vendor prefix + ".remote.app.Setup.install." + the user id
// + ".lock": one lock for each user whose home is installed, so that one user's
// installation never keeps another user's launcher or installer away.
std::string SetupLockFileName(uid_t user);
// This process's setup lock file: the effective user's until SetSetupLockUser
// names the user whose home this process installs.
extern const char* g_setup_lock_file_name;
void SetSetupLockUser(uid_t user);

// Takes the setup lock; the file holds this process's id from the moment it
// has its name, and a left-over file that nobody holds is replaced. Waits only
// out a launcher's look at the file; false when another process holds the lock
// or the file cannot be created.
bool EnterSetupBlock();
// Releases a lock that this process took and deletes the file; does nothing
// when no lock is held. Answers the deletion's result, or -1 when none was held.
int ExitSetupBlock();
// Whether an installation is in progress: the lock file exists and is held, or
// nobody holds it and it may still belong to a running installation. A file
// that cannot (it names no process, its process has ended or runs another
// program, or it is older than the system's last start) is removed. Every answer of true and every
// removal is logged.
bool IsSetupBlockExist();
