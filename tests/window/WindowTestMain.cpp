/*
 * Builds the application and then its run loop, keeps both alive while QtTest runs the given
 * object, and returns QtTest's result.
 */
#include "tests/window/WindowTestMain.h"

namespace windowtest {
int RunTests(QObject& tests, int argc, char** argv) {
    ui::Application application(argc, argv);
    ui::QtRunLoop runLoop;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace windowtest
