/*
 * Checks that a loop served by Qt takes mixed work and timers in the order the shared test support
 * expects, whether it is entered through its own run or through a plain QEventLoop. Each test
 * makes its QtRunLoop before any work is served.
 */
#include <gtest/gtest.h>

#include <QEventLoop>

#include "platform/RunLoop.h"
#include "tests/support/RunLoopOrder.h"
#include "ui/QtRunLoop.h"

namespace {

void RunCurrentLoop() { platform::RunLoop::Current()->run(); }

TEST(QtRunLoopOrder, RunUnderQtServesInTheLoopsOwnOrder) {
    ui::QtRunLoop servedByQt;
    EXPECT_EQ(testsupport::ServeMixedWorkAndTimers(RunCurrentLoop), testsupport::MixedWorkAndTimersOrder());
}

TEST(QtRunLoopOrder, QtsOwnEventLoopServesInTheLoopsOwnOrder) {
    ui::QtRunLoop servedByQt;
    QEventLoop events;
    // Here exec has to return, not the loop's own run, so the second callable quits the Qt loop.
    const auto served = testsupport::ServeMixedWorkAndTimers([&] { events.exec(); }, [&] { events.quit(); });
    EXPECT_EQ(served, testsupport::MixedWorkAndTimersOrder());
}

TEST(QtRunLoopOrder, AStopLeavesTheRestForTheNextRun) {
    ui::QtRunLoop servedByQt;
    EXPECT_EQ(testsupport::ServeAcrossAStop(RunCurrentLoop),
              (std::vector<std::vector<std::string>>{{"work 1 stops"}, {"work 1 stops", "work 2"}}));
}

}  // namespace
