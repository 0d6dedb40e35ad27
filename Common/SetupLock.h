#pragma once

// The setup lock: an empty file in /var/tmp that the installer holds, with an
// exclusive advisory lock, while it installs or updates the launcher. The
// launcher refuses to start while the file exists.

extern const char* const g_setup_lock_file_name;

// Takes the setup lock without waiting. False when another process holds it or
// the file cannot be created.
bool EnterSetupBlock();
// Releases a lock that this process took and deletes the file; does nothing
// when no lock is held. Answers the deletion's result, or -1 when none was held.
int ExitSetupBlock();
// Whether an installation is in progress: the lock file exists (held or left over).
bool IsSetupBlockExist();
