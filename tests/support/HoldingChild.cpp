/*
 * Forks a child that reports over one pipe whether it took its hold, then blocks on a second pipe
 * until the parent closes its end. Nothing is written to that second pipe; end of file is the
 * signal. release(), kill() and the destructor all reap the child through waitForEnd().
 */
#include "tests/support/HoldingChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

struct Pipe {
    platform::UniqueFd readEnd;
    platform::UniqueFd writeEnd;
};

Pipe MakePipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    return {platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

HoldingChild::HoldingChild(const std::function<bool()>& take, const std::function<void()>& letGo) {
    Pipe ready = MakePipe();
    Pipe release = MakePipe();
    pid_ = fork();
    if (pid_ == 0) {
        ready.readEnd.reset();
        // If the child kept this copy open, its read below would never see end of file.
        release.writeEnd.reset();
        const bool took = take();
        const char answer = took ? 'y' : 'n';
        (void)!write(ready.writeEnd.get(), &answer, 1);
        if (!took) _exit(1);
        char ignored = 0;
        (void)!read(release.readEnd.get(), &ignored, 1);  // 0 once the parent lets go
        letGo();
        _exit(0);
    }
    EXPECT_GT(pid_, 0) << "cannot fork";
    ready.writeEnd.reset();
    char answer = 'n';
    EXPECT_EQ(read(ready.readEnd.get(), &answer, 1), 1) << "the child ended before it answered";
    took_ = answer == 'y';
    release_ = std::move(release.writeEnd);
}

HoldingChild::~HoldingChild() { release(); }

void HoldingChild::release() {
    release_.reset();
    waitForEnd();
}

void HoldingChild::kill() {
    // Comes before the pipe is closed, or the child could wake and run letGo first.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    waitForEnd();
    release_.reset();
}

void HoldingChild::waitForEnd() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    // Turns a later call, such as the destructor's after kill(), into a no-op.
    pid_ = -1;
}

}  // namespace testsupport
