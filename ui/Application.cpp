#include "ui/Application.h"

#include <QIcon>
#include <QMetaObject>
#include <QWidget>

#include <string>

#include "platform/Bundle.h"
#include "ui/AccessibleWindows.h"

namespace ui {

namespace {

// The window system's class of every window (WM_CLASS, "<instance>", "<class>")
// is made of the program's file name and the application's name: the program's
// own file name, not that of a link it was started through, gives every copy of
// a program one class, the one its desktop entries name (StartupWMClass).
char** StartedAsTheProgramItself(char** argv) {
    static std::string program = platform::Bundle::Main().executablePath();
    if (argv != nullptr && argv[0] != nullptr) {
        argv[0] = program.data();
    }
    return argv;
}

// No display name is set: the window system would append it to every title.
void NameAfterMainBundle() {
    const platform::Bundle bundle = platform::Bundle::Main();
    if (const auto name = bundle.infoString("CFBundleName")) {
        QCoreApplication::setApplicationName(QString::fromStdString(*name));
    }
}

// The bundle's icon ("CFBundleIconFile" "X": Resources/X-<size>.png) on every window.
void UseTheBundlesIcon() {
    const platform::Bundle bundle = platform::Bundle::Main();
    const std::string name = bundle.infoString("CFBundleIconFile").value_or("AppIcon");
    QIcon icon;
    for (const int size : {48, 64, 128, 256}) {
        if (const auto path = bundle.pathForResource(name + "-" + std::to_string(size), "png")) {
            icon.addFile(QString::fromStdString(*path), QSize(size, size));
        }
    }
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
}

}  // namespace

Application::Application(int& argc, char** argv) : application_(argc, StartedAsTheProgramItself(argv)) {
    NameAfterMainBundle();
    UseTheBundlesIcon();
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

#if defined(__SANITIZE_ADDRESS__)
// In a build with AddressSanitizer: the D-Bus connection that Qt's accessibility
// and platform services open keeps allocations of libdbus past the program's
// last destructor. They are the library's own, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
