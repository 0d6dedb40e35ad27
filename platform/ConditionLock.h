#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A lock that carries an integer condition. Whoever holds it may set a new
// condition as it unlocks; others can wait to take it until it has a given
// condition. The lock is not tied to a thread: any thread may unlock it.
class ConditionLock {
public:
    explicit ConditionLock(int condition = 0) : condition_(condition) {}
    ConditionLock(const ConditionLock&) = delete;
    ConditionLock& operator=(const ConditionLock&) = delete;

    void lock();
    void unlock();
    void unlockWithCondition(int condition);
    void lockWhenCondition(int condition);
    // False when the time limit ran out before the lock could be taken with that
    // condition; the lock is then not held.
    bool lockWhenCondition(int condition, std::chrono::duration<double> limit);
    // The condition at this instant.
    int condition() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int condition_;
};

}  // namespace platform
