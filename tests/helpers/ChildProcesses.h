#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace helperstest {

// Writes an executable /bin/sh script with the given body.
void WriteScript(const std::string& path, const std::string& body);

// Polls until the condition holds or the time is up; answers the last look.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A copy of /bin/sleep under another file name, running while the object lives,
// so that the process table shows that program name. With startedAs, it is
// started through a link of that name beside it, as a command in bin/ starts a
// bundle's program. Ended and reaped on destruction.
class RunningCopy {
public:
    RunningCopy(const std::string& folder, const std::string& commandName,
                const std::optional<std::string>& startedAs = std::nullopt);
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the process to end; answers its wait status.
    int waitForEnd();

private:
    pid_t pid_ = -1;
};

}  // namespace helperstest
