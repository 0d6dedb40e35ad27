#include "platform/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/FileIo.h"
#include "platform/RetryAfterInterruption.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kNullDevice = "/dev/null";

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Both ends close on exec, so that programs started meanwhile by other threads
// do not keep the writing end open; the child's copy on its standard output is
// made by dup2, which clears that flag.
Expected<Pipe> MakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return LastSystemFailure();
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Each answers the error number of the posix_spawn call, 0 for success.
    int openNullDevice(int target, int flags) {
        return posix_spawn_file_actions_addopen(&actions_, target, kNullDevice, flags, 0);
    }
    int duplicate(int source, int target) { return posix_spawn_file_actions_adddup2(&actions_, source, target); }
    // Closes every descriptor above standard error, so that the child holds none
    // of the caller's files, pipes or locks.
    int closeTheRest() { return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The child starts with no blocked signal and every signal at its default, whatever
// the calling thread had blocked or ignored.
class SpawnAttributes {
public:
    explicit SpawnAttributes(short extraFlags) {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        error_ = posix_spawnattr_setsigmask(&attributes_, &none);
        if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
        if (error_ == 0) {
            error_ = posix_spawnattr_setflags(
                &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
        }
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int error() const { return error_; }  // 0 when every attribute could be set
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    int error_ = 0;
};

// Starts the program; glibc reports a failed exec as the spawn's own error, so a
// path that names no executable is an answer here, not a child that exits 127.
Expected<pid_t> Spawn(const std::string& launchPath, const std::vector<std::string>& arguments,
                      const FileActions& actions, const SpawnAttributes& attributes) {
    if (attributes.error() != 0) {
        return Failure(SystemError(attributes.error()));
    }
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(launchPath);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, launchPath.c_str(), actions.get(), attributes.get(), argv.data(), environ);
        error != 0) {
        return Failure(SystemError(error));
    }
    return pid;
}

Expected<int> WaitForEnd(pid_t pid) {
    int status = 0;
    if (RetryAfterInterruption([&] { return waitpid(pid, &status, 0); }) < 0) return LastSystemFailure();
    return status;
}

// The first error among the posix_spawn set-up calls, each answering 0 or an error number.
Status FirstSetUpError(std::initializer_list<int> errors) {
    for (const int error : errors) {
        if (error != 0) return Failure(SystemError(error));
    }
    return {};
}

TaskResult ResultFromStatus(int status, std::string output) {
    TaskResult result;
    result.endedBySignal = WIFSIGNALED(status);
    result.terminationStatus = result.endedBySignal ? WTERMSIG(status) : WEXITSTATUS(status);
    result.output = std::move(output);
    return result;
}

// Waits for a detached program on a thread of its own, so that it leaves no
// zombie behind while the caller lives. When no thread can be made, the program
// stays a zombie until the caller ends; it has been started all the same.
void ReapWhenEnded(pid_t pid) {
    try {
        std::thread([pid] { WaitForEnd(pid); }).detach();
    } catch (const std::system_error&) {
    }
}

// RunTask with standard input on inputDescriptor, or on the null device.
Expected<TaskResult> RunTaskWithInput(const std::string& launchPath, const std::vector<std::string>& arguments,
                                      std::optional<int> inputDescriptor) {
    Expected<Pipe> output = MakePipe();
    if (!output) {
        return Failure(output.error());
    }
    FileActions actions;
    // The pipe first: its descriptor may be one of 0 to 2 when the caller closed them.
    const int input = inputDescriptor ? actions.duplicate(*inputDescriptor, STDIN_FILENO)
                                      : actions.openNullDevice(STDIN_FILENO, O_RDONLY);
    if (Status ready = FirstSetUpError({actions.duplicate(output->writeEnd.get(), STDOUT_FILENO), input,
                                        actions.openNullDevice(STDERR_FILENO, O_WRONLY), actions.closeTheRest()});
        !ready) {
        return Failure(ready.error());
    }
    const SpawnAttributes attributes(0);
    const Expected<pid_t> pid = Spawn(launchPath, arguments, actions, attributes);
    output->writeEnd.reset();
    if (!pid) {
        return Failure(pid.error());
    }
    Expected<std::string> bytes = ReadAll(output->readEnd.get());
    output->readEnd.reset();
    const Expected<int> status = WaitForEnd(*pid);
    if (!status) {
        return Failure(status.error());
    }
    if (!bytes) {
        return Failure(bytes.error());
    }
    return ResultFromStatus(*status, std::move(*bytes));
}

}  // namespace

Expected<TaskResult> RunTask(const std::string& launchPath, const std::vector<std::string>& arguments) {
    return RunTaskWithInput(launchPath, arguments, std::nullopt);
}

Expected<TaskResult> RunTask(const std::string& launchPath, const std::vector<std::string>& arguments,
                             int inputDescriptor) {
    return RunTaskWithInput(launchPath, arguments, inputDescriptor);
}

Status LaunchDetachedTask(const std::string& launchPath, const std::vector<std::string>& arguments) {
    FileActions actions;
    if (Status ready = FirstSetUpError({actions.openNullDevice(STDIN_FILENO, O_RDONLY),
                                        actions.openNullDevice(STDOUT_FILENO, O_WRONLY),
                                        actions.openNullDevice(STDERR_FILENO, O_WRONLY), actions.closeTheRest()});
        !ready) {
        return ready;
    }
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    const Expected<pid_t> pid = Spawn(launchPath, arguments, actions, attributes);
    if (!pid) {
        return Failure(pid.error());
    }
    ReapWhenEnded(*pid);
    return {};
}

}  // namespace platform
