/*
 * Exercises a lock that carries a number as its condition: lock() takes it whatever the number,
 * unlockWithCondition() changes the number, unlock() keeps it, and lockWhenCondition() waits for a
 * match, with or without a time limit.
 */
#include "platform/ConditionLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using platform::ConditionLock;

TEST(ConditionLock, CarriesTheConditionGivenOnUnlock) {
    ConditionLock lock(1);
    EXPECT_EQ(lock.condition(), 1);
    lock.lock();
    lock.unlockWithCondition(0);
    EXPECT_EQ(lock.condition(), 0);
    lock.lock();
    lock.unlock();
    EXPECT_EQ(lock.condition(), 0);
}

TEST(ConditionLock, LockWhenConditionWaitsForIt) {
    ConditionLock lock(0);
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        lock.lock();
        lock.unlockWithCondition(1);
    });
    const auto start = std::chrono::steady_clock::now();
    lock.lockWhenCondition(1);
    // The setter may begin its 50 ms sleep before start is read, so the bound is a little lower.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    lock.unlock();
    setter.join();
}

TEST(ConditionLock, TimeLimitRunsOutWithoutTakingTheLock) {
    ConditionLock lock(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.lockWhenCondition(1, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(lock.lockWhenCondition(0, 0ms));  // not held after the failed attempt
    lock.unlock();
}

TEST(ConditionLock, HeldLockIsNotTakenEvenWithTheRightCondition) {
    ConditionLock lock(1);
    lock.lock();
    bool taken = true;
    // taken starts as true, so the test passes only if the call itself reports failure.
    std::thread other([&] { taken = lock.lockWhenCondition(1, 50ms); });
    other.join();
    EXPECT_FALSE(taken);
    lock.unlockWithCondition(1);
    EXPECT_TRUE(lock.lockWhenCondition(1, 1s));
    lock.unlock();
}
