#include "platform/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kNullDevice = "/dev/null";

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor = -1) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = descriptor;
    }

private:
    int descriptor_ = -1;
};

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Both ends close on exec, so that programs started meanwhile by other threads
// do not keep the writing end open; the child's copy on its standard output is
// made by dup2, which clears that flag.
std::optional<Pipe> MakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool openNullDevice(int target, int flags) {
        return posix_spawn_file_actions_addopen(&actions_, target, kNullDevice, flags, 0) == 0;
    }
    bool duplicate(int source, int target) {
        return posix_spawn_file_actions_adddup2(&actions_, source, target) == 0;
    }
    // Closes every descriptor above standard error, so that the child holds none
    // of the caller's files, pipes or locks.
    bool closeTheRest() { return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0; }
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
        valid_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                           POSIX_SPAWN_SETSIGDEF | extraFlags)) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool valid() const { return valid_; }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool valid_ = false;
};

// Starts the program; glibc reports a failed exec as the spawn's own error, so a
// path that names no executable is an answer here, not a child that exits 127.
std::optional<pid_t> Spawn(const std::string& launchPath, const std::vector<std::string>& arguments,
                           const FileActions& actions, const SpawnAttributes& attributes) {
    if (!attributes.valid()) {
        return std::nullopt;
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
    if (posix_spawn(&pid, launchPath.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<int> WaitForEnd(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return status;
}

std::string ReadToEnd(int descriptor) {
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return bytes;
        }
    }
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

}  // namespace

std::optional<TaskResult> RunTask(const std::string& launchPath, const std::vector<std::string>& arguments) {
    std::optional<Pipe> output = MakePipe();
    if (!output) {
        return std::nullopt;
    }
    FileActions actions;
    // The pipe first: its descriptor may be one of 0 to 2 when the caller closed them.
    if (!actions.duplicate(output->writeEnd.get(), STDOUT_FILENO) ||
        !actions.openNullDevice(STDIN_FILENO, O_RDONLY) || !actions.openNullDevice(STDERR_FILENO, O_WRONLY) ||
        !actions.closeTheRest()) {
        return std::nullopt;
    }
    const SpawnAttributes attributes(0);
    const std::optional<pid_t> pid = Spawn(launchPath, arguments, actions, attributes);
    output->writeEnd.reset();
    if (!pid) {
        return std::nullopt;
    }
    std::string bytes = ReadToEnd(output->readEnd.get());
    output->readEnd.reset();
    const std::optional<int> status = WaitForEnd(*pid);
    if (!status) {
        return std::nullopt;
    }
    return ResultFromStatus(*status, std::move(bytes));
}

bool LaunchDetachedTask(const std::string& launchPath, const std::vector<std::string>& arguments) {
    FileActions actions;
    if (!actions.openNullDevice(STDIN_FILENO, O_RDONLY) || !actions.openNullDevice(STDOUT_FILENO, O_WRONLY) ||
        !actions.openNullDevice(STDERR_FILENO, O_WRONLY) || !actions.closeTheRest()) {
        return false;
    }
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    const std::optional<pid_t> pid = Spawn(launchPath, arguments, actions, attributes);
    if (!pid) {
        return false;
    }
    ReapWhenEnded(*pid);
    return true;
}

}  // namespace platform
