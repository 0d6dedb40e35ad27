#include "ui/Application.h"

#include <QMetaObject>
#include <QWidget>

#include "platform/Bundle.h"
#include "ui/AccessibleWindows.h"

namespace ui {

namespace {

void NameAfterMainBundle() {
    const platform::Bundle bundle = platform::Bundle::Main();
    if (const auto name = bundle.infoString("CFBundleName")) {
        QCoreApplication::setApplicationName(QString::fromStdString(*name));
    }
    if (const auto displayName = bundle.infoString("CFBundleDisplayName")) {
        QGuiApplication::setApplicationDisplayName(QString::fromStdString(*displayName));
    }
}

}  // namespace

Application::Application(int& argc, char** argv) : application_(argc, argv) {
    NameAfterMainBundle();
    // The programs end through Terminate, not when their last window closes
    // (an alert may be the only window for a while).
    QApplication::setQuitOnLastWindowClosed(false);
    PresentWindowsAsFrames();
}

int Application::run() { return QApplication::exec(); }

void Terminate() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    // Queued, so that it also works before the loop runs and from any thread.
    QMetaObject::invokeMethod(
        application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void ActivateWindow(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

void ActivateApplication() {
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    if (window != nullptr) {
        window->raise();
        window->activateWindow();
    }
}

}  // namespace ui
