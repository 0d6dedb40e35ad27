#pragma once

#include <QObject>
#include <QTest>

#include <cstdlib>

#include "ui/Application.h"
#include "ui/QtRunLoop.h"

namespace windowtest {

// Runs one QtTest class inside the launcher's application object, with the main
// thread's run loop served by Qt as in the launcher.
int RunTests(QObject& tests, int argc, char** argv);

}  // namespace windowtest

#define CORVANA_WINDOW_TEST_MAIN(TestClass)             \
    int main(int argc, char** argv) {                   \
        setenv("QT_QPA_PLATFORM", "offscreen", 0);      \
        TestClass tests;                                \
        return windowtest::RunTests(tests, argc, argv); \
    }
