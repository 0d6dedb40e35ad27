#pragma once

#include <QApplication>

class QWidget;

namespace ui {

// The process's application object and main event loop. Make exactly one, in
// main, before any window or alert; argc and argv must outlive it (argv[0]
// becomes the program's own path). Its name (the window class and the default
// title of windows and alerts) and its windows' icon come from the main bundle.
class Application {
public:
    Application(int& argc, char** argv);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the main event loop until Terminate; answers the exit status.
    int run();

private:
    QApplication application_;
};

// Ends the application: the main event loop stops and run() answers 0. Called
// before the loop runs, the loop stops as soon as it starts. Returns to the
// caller; the loop stops once the caller's work returns to it.
void Terminate();

// Brings the window to the front and gives it the keyboard focus, even when the
// application is not the active one.
void ActivateWindow(QWidget& window);

// Brings the application to the front: activates its active window, else its
// first visible top-level window. Does nothing when it shows no window.
void ActivateApplication();

}  // namespace ui
