/*
 * Builds the lock from a flag and an integer, both guarded by mutex_, which is held only while
 * they are read or changed and not for as long as a caller owns the lock. Lockers sleep on
 * released_ until the flag is clear and, where asked, the condition matches; both ways of
 * unlocking change the state first and then wake them.
 */
#include "platform/ConditionLock.h"

#include <algorithm>

namespace platform {

void ConditionLock::lock() {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
}

void ConditionLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void ConditionLock::unlockWithCondition(int condition) {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        condition_ = condition;
    }
    // Waiters may want different conditions; waking just one could pick a thread that cannot
    // proceed.
    released_.notify_all();
}

void ConditionLock::lockWhenCondition(int condition) {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [&] { return !held_ && condition_ == condition; });
    held_ = true;
}

bool ConditionLock::lockWhenCondition(int condition, std::chrono::duration<double> limit) {
    // Clamped so that a huge limit cannot overflow the clock.
    const std::chrono::duration<double> longest = std::chrono::hours(24 * 365 * 100);
    const auto bounded = std::clamp(limit, std::chrono::duration<double>::zero(), longest);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bounded);
    std::unique_lock guard(mutex_);
    // The state is tested even when the deadline has passed, so a zero or negative limit amounts
    // to one try.
    if (!released_.wait_until(guard, deadline, [&] { return !held_ && condition_ == condition; })) return false;
    held_ = true;
    return true;
}

int ConditionLock::condition() const {
    std::lock_guard guard(mutex_);
    return condition_;
}

}  // namespace platform
