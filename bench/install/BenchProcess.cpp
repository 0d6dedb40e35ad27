/*
 * Starts child processes and measures them, and holds the small timing and checking helpers around
 * that. RunProgram spawns another program while InChild forks to run a function; both take the
 * start time just before and end in Reap, which waits and fills in Finished. A child's failure
 * comes back as its status for the caller to judge, whereas failing to start one ends the process
 * through Require.
 */
#include "bench/install/BenchProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace installbench {
namespace {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // An inherited variable that the caller also sets is left out here, so its name appears
        // only once in the result, with the caller's value. An entry without an equals sign is
        // kept as it is.
        if (equals == nullptr || !variables.contains(std::string(*entry, static_cast<size_t>(equals - *entry)))) {
            entries.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers borrow the strings' own storage, so the vector passed in must outlive the result
// and stay unchanged. The closing null is how exec-style calls find the end.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

Finished Reap(pid_t pid, std::chrono::steady_clock::time_point start) {
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak over all children reaped so far.
    wait4(pid, &status, 0, &usage);
    Finished finished;
    finished.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.peakKilobytes = usage.ru_maxrss;
    return finished;
}

}  // namespace

Finished RunProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
                    const std::string& outputPath) {
    const std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> argv = Pointers(command);
    std::vector<char*> envp = Pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        // Appending lets several runs share one log. The actions run in the order they were added,
        // so standard error is duplicated from the file already opened here.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Require(spawned == 0, "cannot start " + command[0]);
    return Reap(pid, start);
}

Finished InChild(const std::function<int()>& work) {
    // Output still buffered at the fork would exist in both processes and could be printed twice,
    // for instance when Require calls exit in the child.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and static destructors that belong to the parent. Only the
        // low eight bits of the answer reach the status.
        _exit(work());
    }
    Require(pid > 0, "cannot fork");
    return Reap(pid, start);
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // For 1, 2, 3, 10 the middle is 2, and the answer is the mean of values[1] and values[2], 2.5.
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Require(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "install_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

void Require(const platform::Status& status, const std::string& what) {
    if (!status) Require(false, what + ": " + status.error().message());
}

}  // namespace installbench
