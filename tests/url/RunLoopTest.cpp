/*
 * Pins down the rules of the run loop: one per thread, run() lasting while sources or timers
 * remain, posted work run in order on the loop's own thread, and stop() ending a single level of
 * run(). The tests share the loop of the thread they run on, so each has to leave it without
 * sources, timers or posted work for the next.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;

TEST(RunLoop, OnePerThread) {
    EXPECT_EQ(RunLoop::Current(), RunLoop::Current());
    // Holding the other thread's loop keeps it alive, so its address cannot be reused and the
    // comparison means something.
    std::shared_ptr<RunLoop> other;
    std::thread([&] { other = RunLoop::Current(); }).join();
    EXPECT_NE(other, RunLoop::Current());
}

TEST(RunLoop, RunReturnsAtOnceWithNothingToServe) {
    const auto start = std::chrono::steady_clock::now();
    RunLoop::Current()->run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(RunLoop, WorkPostedFromOtherThreadsRunsOnTheLoopsThreadInOrder) {
    auto loop = RunLoop::Current();
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnLoopThread = true;
    platform::RunLoopSource source(loop);  // keeps run() going until the last item
    // The items touch order and the flag on the loop's thread alone, so no lock is needed. i is
    // captured by value because it has moved on by the time an item runs.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop->post([&, i] {
                order.push_back(i);
                allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
                if (i == 99) source.invalidate();
            });
        }
    });
    loop->run();
    // Joined before the first ASSERT, since leaving the test with a joinable thread would end the
    // process.
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnLoopThread);
}

TEST(RunLoop, StopFromAnotherThreadEndsRunWhileSourcesRemain) {
    auto loop = RunLoop::Current();
    platform::RunLoopSource source(loop);
    // Waits for isRunning() because a stop sent before run() would be forgotten.
    std::thread stopper([&] {
        while (!loop->isRunning()) std::this_thread::sleep_for(1ms);
        loop->stop();
    });
    loop->run();
    stopper.join();
    EXPECT_FALSE(loop->isRunning());
}

TEST(RunLoop, StopWhenNotRunningIsForgotten) {
    auto loop = RunLoop::Current();
    loop->stop();
    bool ran = false;
    loop->addTimer(20ms, [&] { ran = true; });
    loop->run();  // would return at once if the stop had been kept
    EXPECT_TRUE(ran);
}

TEST(RunLoop, TimersAreSourcesAndFireInDueOrder) {
    auto loop = RunLoop::Current();
    std::vector<int> fired;
    const auto start = std::chrono::steady_clock::now();  // the delays count from here at the latest
    // Added in the order 60, 10, 30 ms so that due order differs from insertion order. The 30 ms
    // timer is removed and must leave no 99.
    loop->addTimer(60ms, [&] { fired.push_back(2); });
    loop->addTimer(10ms, [&] { fired.push_back(1); });
    const auto removed = loop->addTimer(30ms, [&] { fired.push_back(99); });
    loop->removeTimer(removed);
    loop->run();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(RunLoop, StopEndsOnlyTheInnermostRun) {
    auto loop = RunLoop::Current();
    // Keeps both levels of run() from ending for lack of work, so only the stops can end them.
    platform::RunLoopSource source(loop);
    std::vector<std::string> steps;
    // The outer run starts this item, which queues another and runs the loop again inside itself.
    // The first stop ends that inner run, and the second, made after it returned, ends the outer
    // one.
    loop->post([&] {
        loop->post([&] {
            steps.push_back("inner stop");
            loop->stop();
        });
        loop->run();
        steps.push_back("inner returned");
        loop->stop();
    });
    loop->run();
    steps.push_back("outer returned");
    EXPECT_EQ(steps, (std::vector<std::string>{"inner stop", "inner returned", "outer returned"}));
}
