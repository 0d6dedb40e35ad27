/*
 * Lets the current run loop serve shared scenarios and compares the order in which they record
 * timers and posted work.
 */
#include <gtest/gtest.h>

#include "platform/RunLoop.h"
#include "tests/support/RunLoopOrder.h"

namespace {

void RunCurrentLoop() { platform::RunLoop::Current()->run(); }

TEST(RunLoopOrder, RunServesDueTimersBeforePostedWork) {
    EXPECT_EQ(testsupport::ServeMixedWorkAndTimers(RunCurrentLoop), testsupport::MixedWorkAndTimersOrder());
}

TEST(RunLoopOrder, AStopLeavesTheRestForTheNextRun) {
    // The record grows over both runs, so the second list repeats the first.
    EXPECT_EQ(testsupport::ServeAcrossAStop(RunCurrentLoop),
              (std::vector<std::vector<std::string>>{{"work 1 stops"}, {"work 1 stops", "work 2"}}));
}

}  // namespace
