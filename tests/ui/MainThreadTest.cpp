/*
 * Checks how work gets from a worker to the main thread, both waited for and merely posted.
 * RunOnWorkerThread keeps an event loop running on the main thread meanwhile, so that there is
 * something to serve the work.
 */
#include "ui/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <stdexcept>

#include "tests/ui/UiTestMain.h"

namespace {

TEST(MainThreadTest, WorkFromAWorkerRunsOnTheMainThreadAndIsWaitedFor) {
    QThread* ranOn = nullptr;
    bool doneWhenReturned = false;
    bool workerIsMain = true;
    uitest::RunOnWorkerThread([&] {
        workerIsMain = ui::IsMainThread();
        ui::RunOnMainThread([&] { ranOn = QThread::currentThread(); });
        // Read on the worker right after the call. The pointer is set only if the work has already
        // run, which tells waiting from posting.
        doneWhenReturned = ranOn != nullptr;
    });
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(ui::IsMainThread());
    EXPECT_EQ(ranOn, qApp->thread());
    EXPECT_TRUE(doneWhenReturned);
}

TEST(MainThreadTest, AnExceptionOfTheWorkComesBackToTheCaller) {
    std::string caught;
    uitest::RunOnWorkerThread([&] {
        try {
            ui::RunOnMainThread([] { throw std::runtime_error("from the main thread"); });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
    });
    EXPECT_EQ(caught, "from the main thread");
}

TEST(MainThreadTest, OnTheMainThreadWorkRunsAtOnce) {
    bool ran = false;
    ui::RunOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, PostedWorkRunsLaterOnTheMainLoop) {
    QThread* ranOn = nullptr;
    QEventLoop loop;
    uitest::RunOnWorkerThread([&] {
        ui::PostToMainThread([&] {
            ranOn = QThread::currentThread();
            loop.quit();
        });
    });
    // The posted work may already have run inside RunOnWorkerThread's loop. Its quit then came
    // before this loop started and would not stop it, so exec is entered only while the work is
    // still to come.
    if (ranOn == nullptr) loop.exec();
    EXPECT_EQ(ranOn, qApp->thread());
}

}  // namespace
