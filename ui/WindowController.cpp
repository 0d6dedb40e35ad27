/*
 * Creates the window on demand and routes its close events through an event filter to the
 * controller's virtual hooks. becomeWindowDelegate() needs window_ set, so windowDidLoad() is the
 * earliest place to call it.
 */
#include "ui/WindowController.h"

#include <QCloseEvent>
#include <QObject>
#include <QWidget>

#include "ui/Application.h"

namespace ui {

class WindowController::CloseWatcher : public QObject {
public:
    explicit CloseWatcher(WindowController& controller) : controller_(controller) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || watched != controller_.window_.get()) {
            return QObject::eventFilter(watched, event);
        }
        if (!controller_.windowShouldClose()) {
            event->ignore();
            // True ends delivery here, so the widget's own close handling doesn't run and the
            // window stays open.
            return true;
        }
        controller_.windowWillClose();
        return false;
    }

private:
    WindowController& controller_;
};

WindowController::WindowController() = default;

WindowController::~WindowController() {
    if (window_ && closeWatcher_) {
        window_->removeEventFilter(closeWatcher_.get());
    }
}

QWidget& WindowController::window() {
    if (!window_) {
        window_ = loadWindow();
        // window_ is already set, so windowDidLoad can call window() without loading again.
        windowDidLoad();
    }
    return *window_;
}

void WindowController::showWindow() { ActivateWindow(window()); }

void WindowController::miniaturize() { window().showMinimized(); }

void WindowController::becomeWindowDelegate() {
    if (!closeWatcher_) {
        closeWatcher_ = std::make_unique<CloseWatcher>(*this);
    }
    // Qt keeps one entry per filter object, so repeated calls don't double the hooks.
    window_->installEventFilter(closeWatcher_.get());
}

}  // namespace ui
