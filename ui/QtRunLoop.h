#pragma once

#include <memory>

namespace platform {
class RunLoop;
}

namespace ui {

// While it lives, the main thread's platform::RunLoop is served by Qt's event
// loop: work posted to it (the events of a download started on the main thread,
// timers) runs from QCoreApplication::exec() or any modal loop, and
// RunLoop::run() on the main thread spins a nested Qt event loop. Make it on the
// main thread after the application object; it must go before the application
// object does.
class QtRunLoop {
public:
    QtRunLoop();
    ~QtRunLoop();
    QtRunLoop(const QtRunLoop&) = delete;
    QtRunLoop& operator=(const QtRunLoop&) = delete;

private:
    class Driver;
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<Driver> driver_;
};

}  // namespace ui
