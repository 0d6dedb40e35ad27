#include "tests/window/WindowTestMain.h"

namespace windowtest {
namespace {
ui::Application* g_application = nullptr;
}

ui::Application& TestApplication() { return *g_application; }

int RunTests(QObject& tests, int argc, char** argv) {
    ui::Application application(argc, argv);
    ui::QtRunLoop runLoop;
    g_application = &application;
    const int failures = QTest::qExec(&tests, argc, argv);
    g_application = nullptr;
    return failures;
}

}  // namespace windowtest
