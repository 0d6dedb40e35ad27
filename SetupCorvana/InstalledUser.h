#pragma once

#include "SetupCorvana/CommandLine.h"
#include "platform/ProcessIdentity.h"

// The user whose home the command installs (or, after a setup, opens the
// launcher for): the owner of the home folder it names, else this process's
// effective user. Both locks of the installer are that user's.
uid_t InstalledUser(const InstallerCommand& command);

// Makes the instance lock and the setup lock those of the command's user.
void ScopeLocksToInstalledUser(const InstallerCommand& command);
