#include "ui/QtRunLoop.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <vector>

#include "platform/RunLoop.h"

namespace ui {

class QtRunLoop::Driver : public platform::RunLoopDriver {
public:
    explicit Driver(std::weak_ptr<platform::RunLoop> loop) : loop_(std::move(loop)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { serve(); });
    }

    void wake() override {
        // One queued call at a time is enough: it serves everything posted so far.
        if (wakePending_.exchange(true)) return;
        QMetaObject::invokeMethod(&context_, [this] { serve(); }, Qt::QueuedConnection);
    }

    void wakeAfter(std::chrono::milliseconds delay) override {
        timer_.start(static_cast<int>(delay.count()));
    }

    void runUntilQuit() override {
        QEventLoop nested;
        nestedLoops_.push_back(&nested);
        nested.exec();
        nestedLoops_.pop_back();
    }

    void quit() override {
        if (!nestedLoops_.empty()) nestedLoops_.back()->quit();
    }

private:
    void serve() {
        wakePending_ = false;
        if (auto loop = loop_.lock()) loop->performPending();
    }

    std::weak_ptr<platform::RunLoop> loop_;
    QObject context_;  // lives on the main thread; the queued calls run there
    QTimer timer_;
    std::atomic<bool> wakePending_{false};
    std::vector<QEventLoop*> nestedLoops_;
};

QtRunLoop::QtRunLoop()
    : loop_(platform::RunLoop::Current()), driver_(std::make_shared<Driver>(loop_)) {
    loop_->setDriver(driver_);
}

QtRunLoop::~QtRunLoop() {
    loop_->setDriver(nullptr);
}

}  // namespace ui
