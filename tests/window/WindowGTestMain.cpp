#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/window/LauncherWindowTesting.h"
#include "ui/QtRunLoop.h"

namespace windowtest {
namespace {
ui::Application* g_application = nullptr;
}
ui::Application& TestApplication() { return *g_application; }
}  // namespace windowtest

int main(int argc, char** argv) {
    // Listing the tests at build time happens without the test environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ui::Application application(argc, argv);
    ui::QtRunLoop runLoop;
    windowtest::g_application = &application;
    return RUN_ALL_TESTS();
}
