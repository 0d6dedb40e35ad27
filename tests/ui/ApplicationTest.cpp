/*
 * Runs the shared application's event loop to its end in each test and checks what ends it: a
 * Terminate made before the loop or inside it does, closing the last window does not.
 */
#include "ui/Application.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "tests/ui/UiTestMain.h"

namespace {

TEST(ApplicationTest, TerminateBeforeTheLoopRunsEndsItWithStatusZeroWhenItStarts) {
    ui::Terminate();
    EXPECT_EQ(uitest::TestApplication().run(), 0);
}

TEST(ApplicationTest, TerminateFromInsideTheLoopEndsItWithStatusZero) {
    bool reached = false;
    QTimer::singleShot(10, [&] {
        reached = true;
        ui::Terminate();
    });
    EXPECT_EQ(uitest::TestApplication().run(), 0);
    EXPECT_TRUE(reached);
}

TEST(ApplicationTest, ClosingTheLastWindowDoesNotEndTheApplication) {
    QWidget window;
    ui::ActivateWindow(window);
    EXPECT_TRUE(window.isVisible());
    QTimer::singleShot(10, [&] { window.close(); });
    QTimer::singleShot(50, [] { ui::Terminate(); });
    bool stillRunning = false;
    // Fires between the close at 10 ms and the terminate at 50 ms. Had the close ended the loop,
    // the flag would still be false.
    QTimer::singleShot(30, [&] { stillRunning = true; });
    EXPECT_EQ(uitest::TestApplication().run(), 0);
    EXPECT_TRUE(stillRunning);
}

}  // namespace
