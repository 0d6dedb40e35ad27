/*
 * Looks for the launcher by command name alone, not by its path.
 */
#include "UninstallCorvana/LauncherProcess.h"

#include "platform/ProcessTable.h"

bool IsAppStillActive() { return platform::IsProcessWithCommandNameRunning("Corvana"); }
