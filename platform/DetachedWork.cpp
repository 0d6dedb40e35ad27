#include "platform/DetachedWork.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace {

constexpr int kLowestNiceness = 19;
// ioprio_set(2): the lowest level of the best-effort class (the idle class could
// wait for ever on a busy disk), for the calling process.
constexpr int kIoPriorityWhoProcess = 1;
constexpr int kIoPriorityBestEffortLowest = (2 << 13) | 7;

void CloseRange(unsigned first, unsigned last) {
    if (first <= last) syscall(SYS_close_range, first, last, 0);
}

// Standard input, output and error on the null device, every other descriptor
// but kept closed.
void KeepOnly(int kept) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) dup2(null, standard);
    }
    const unsigned first = STDERR_FILENO + 1;
    if (kept < static_cast<int>(first)) {
        CloseRange(first, UINT_MAX);
        return;
    }
    CloseRange(first, static_cast<unsigned>(kept) - 1);
    CloseRange(static_cast<unsigned>(kept) + 1, UINT_MAX);
}

// Waits until the parent has ended (the child then has another parent), ten seconds at most.
void WaitForTheParentsEnd(pid_t parent) {
    for (int wait = 0; wait < 2000 && getppid() == parent; ++wait) {
        usleep(5000);
    }
}

void TakeTheLowestPriorities() {
    setpriority(PRIO_PROCESS, 0, kLowestNiceness);
    syscall(SYS_ioprio_set, kIoPriorityWhoProcess, 0, kIoPriorityBestEffortLowest);
}

}  // namespace

Status RunInDetachedProcess(const char* processName, const std::function<void()>& work, int keptDescriptor) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return LastSystemFailure();
    if (child == 0) {
        setsid();
        prctl(PR_SET_NAME, processName);
        KeepOnly(keptDescriptor);
        TakeTheLowestPriorities();
        WaitForTheParentsEnd(parent);
        work();
        _exit(0);
    }
    return {};
}

}  // namespace platform
