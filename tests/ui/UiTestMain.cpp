/*
 * Makes the one application object of the test program, and lets a worker run while the main
 * thread serves events. main sets the pointer before the tests start; TestApplication must not be
 * called earlier.
 */
#include "tests/ui/UiTestMain.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMetaObject>

#include <cstdlib>
#include <thread>

#include "ui/Application.h"

namespace uitest {
namespace {
ui::Application* g_application = nullptr;
}

ui::Application& TestApplication() { return *g_application; }

void RunOnWorkerThread(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Queued, so the quit waits until exec serves events on the loop's own thread. A worker
        // that finishes before exec starts does not lose it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

}  // namespace uitest

int main(int argc, char** argv) {
    // Listing the tests at build time happens without the test environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ui::Application application(argc, argv);
    uitest::g_application = &application;
    return RUN_ALL_TESTS();
}
