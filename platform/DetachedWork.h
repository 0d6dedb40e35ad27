#pragma once

#include <functional>

#include "platform/Expected.h"

namespace platform {

// Runs work in a child process of its own that outlives this one, under the
// command name processName (at most 15 characters are kept): a new session,
// standard input and output on the null device, and no descriptor of this
// process but keptDescriptor (so that nobody who waits for this process's
// output or files waits for the work too). The child runs nothing of this
// process's own exit (no destructors, no atexit handlers) and ends when work
// returns. Work starts once this process has ended (or after ten seconds at
// most), at the lowest processor and disk priorities, so that it takes nothing
// from what this process and the programs it started still do. Work must be fit
// for a child of a program with threads: it takes no lock that another thread
// may have held. Answers once the child is started.
[[nodiscard]] Status RunInDetachedProcess(const char* processName, const std::function<void()>& work,
                                          int keptDescriptor);

}  // namespace platform
