/*
 * Provides the scripts, waits, environment changes and live processes that the helper tests build
 * on. The two classes undo their work in their destructors, so a test that leaves early through a
 * failed assertion still restores the variable and ends the process.
 */
#include "tests/helpers/ChildProcesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace helperstest {

void WriteScript(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline catches a condition that came true during the last sleep,
    // and gives a limit of zero one look.
    return condition();
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) {
        previous_ = previous;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

RunningCopy::RunningCopy(const std::string& folder, const std::string& commandName,
                         const std::optional<std::string>& startedAs) {
    std::string program = folder + "/" + commandName;
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    if (startedAs) {
        const std::string link = folder + "/" + *startedAs;
        // create_symlink throws where the name is taken, so a link from an earlier copy goes
        // first. The new link's target is relative and resolves inside folder.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(commandName, link);
        program = link;
    }
    std::string argument0 = program;
    std::string seconds = "30";
    char* argv[] = {argument0.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        pid_ = -1;
    }
}

int RunningCopy::waitForEnd() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        // Once reaped, the number may be given to another process. Clearing it keeps the
        // destructor from killing that one, and makes pid() answer -1 and a second wait return 0
        // at once.
        pid_ = -1;
    }
    return status;
}

RunningCopy::~RunningCopy() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitForEnd();
    }
}

}  // namespace helperstest
