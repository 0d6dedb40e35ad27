#pragma once

#include <string>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// How a program that ran to its end finished.
struct TaskResult {
    // The exit status, or the number of the signal that ended the program.
    int terminationStatus = 0;
    bool endedBySignal = false;
    std::string output;  // every byte the program wrote to its standard output
};

// Programs are started with posix_spawn, never through a shell: the program's
// own name (argv[0]) is launchPath and the arguments follow it unchanged.
// Standard input and standard error are the null device; no other descriptor
// of the caller reaches the program.

// Runs the program at launchPath to its end. Its standard output is a pipe that
// is read to its end before the wait, so a program that writes much never blocks.
// The error says why the program could not be started (ENOENT: no such file,
// EACCES: not executable, ...) or why its output or end could not be learnt.
[[nodiscard]] Expected<TaskResult> RunTask(const std::string& launchPath, const std::vector<std::string>& arguments);
// The same with the program's standard input on the file open at
// inputDescriptor (a file that it may open again as "/dev/stdin").
[[nodiscard]] Expected<TaskResult> RunTask(const std::string& launchPath, const std::vector<std::string>& arguments,
                                           int inputDescriptor);

// Starts the program at launchPath without waiting for it: it runs in a session
// of its own, its standard output is the null device too, and it runs on after
// the caller has ended. While the caller lives, the program is reaped when it
// ends. Succeeds when the program was started; else the error says why not.
[[nodiscard]] Status LaunchDetachedTask(const std::string& launchPath, const std::vector<std::string>& arguments);

}  // namespace platform
