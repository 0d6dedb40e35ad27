#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ui/QtRunLoop.h"

// Downloads started on the main thread are served by Qt's event loop, as in the
// launcher.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ui::QtRunLoop mainLoop;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
