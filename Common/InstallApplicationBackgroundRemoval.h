#pragma once

#include "Common/InstallApplicationLease.h"

// Ends a lease on a thread of its own, so that nobody waits for the removal of a
// replaced product folder and of the rest of an installation's temporary items.
// The process waits for these threads when it exits; one that is cut short
// leaves its lease, and so its items, to the next installation.
void EndInBackground(InstallationLease lease);

// Waits until every lease handed over so far has ended.
void WaitForBackgroundRemovals();

// For a program that exits once its installation is done: every lease handed
// over from now on ends in a process of its own that outlives the program (a
// thread when no process can be started), so that its exit waits for nothing.
// Killed at any point, it leaves the lease to the next installation.
void LetBackgroundRemovalsOutliveTheProcess();
