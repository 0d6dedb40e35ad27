/*
 * Ends leases away from the caller, in a detached process or on a thread kept in one process-wide
 * list. EndInBackground chooses between them and falls back to the thread when no process starts.
 * Threads are joined when a later lease arrives, on an explicit wait, or when the list is
 * destroyed at exit.
 */
#include "Common/InstallApplicationBackgroundRemoval.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class BackgroundRemovals {
public:
    ~BackgroundRemovals() { waitForAll(); }

    void start(InstallationLease lease) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The lease moves into the thread, so the removal runs there and the lease's destructor
        // then finds nothing left to do.
        std::thread thread([lease = std::move(lease), done]() mutable {
            lease.end();
            done->store(true);
        });
        const std::lock_guard<std::mutex> guard(mutex_);
        joinEnded();
        running_.push_back({std::move(thread), std::move(done)});
    }

    void waitForAll() {
        std::vector<Removal> removals;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            // Emptying the list under the lock and joining outside it lets start accept another
            // lease during a long wait.
            removals.swap(running_);
        }
        for (Removal& removal : removals) {
            removal.thread.join();
        }
    }

private:
    struct Removal {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // A long-running program hands over one lease per installation.
    void joinEnded() {
        std::erase_if(running_, [](Removal& removal) {
            // The flag is set after end has returned, so joining such a thread hardly blocks.
            if (!removal.done->load()) {
                return false;
            }
            removal.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<Removal> running_;
};

BackgroundRemovals& Removals() {
    static BackgroundRemovals removals;
    return removals;
}

std::atomic<bool> g_removalsOutliveTheProcess{false};

}  // namespace

void EndInBackground(InstallationLease lease) {
    if (g_removalsOutliveTheProcess.load() && lease.endInDetachedProcess()) {
        return;
    }
    Removals().start(std::move(lease));
}

void LetBackgroundRemovalsOutliveTheProcess() { g_removalsOutliveTheProcess.store(true); }

void WaitForBackgroundRemovals() { Removals().waitForAll(); }
