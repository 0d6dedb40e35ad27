#pragma once

#include <memory>

class QWidget;

namespace ui {

// Owns one window made from a layout and stands in for its delegate: the window
// is made on first use, and closing it asks the controller first.
class WindowController {
public:
    WindowController();
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // The window; made from the layout (loadWindow, then windowDidLoad) on first use.
    QWidget& window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // Shows the window and brings it to the front.
    void showWindow();
    // Minimises the window; the application keeps running.
    void miniaturize();

protected:
    // Makes the window and its controls from the layout.
    virtual std::unique_ptr<QWidget> loadWindow() = 0;
    virtual void windowDidLoad() {}
    // From now on a close of the window asks windowShouldClose and, when it may
    // close, tells windowWillClose before it goes.
    void becomeWindowDelegate();
    virtual bool windowShouldClose() { return true; }
    virtual void windowWillClose() {}

private:
    class CloseWatcher;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CloseWatcher> closeWatcher_;
};

}  // namespace ui
