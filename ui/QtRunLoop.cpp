#include "ui/QtRunLoop.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/RunLoop.h"

namespace ui {

class QtRunLoop::Driver : public platform::RunLoopDriver {
public:
    explicit Driver(std::weak_ptr<platform::RunLoop> loop)
        : loop_(std::move(loop)), context_(std::make_unique<QObject>()), timer_(std::make_unique<QTimer>()) {
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { serve(); });
    }

    // On the main thread: the Qt objects go now, even if another thread still
    // holds the driver for a moment; its wake() then does nothing.
    void shutdown() {
        std::lock_guard lock(mutex_);
        timer_.reset();
        context_.reset();
    }

    void wake() override {
        // One queued call at a time is enough: it serves everything posted so far.
        if (wakePending_.exchange(true)) return;
        std::lock_guard lock(mutex_);
        if (context_)
            QMetaObject::invokeMethod(
                context_.get(), [this] { serve(); }, Qt::QueuedConnection);
    }

    void wakeAfter(std::chrono::milliseconds delay) override {
        if (timer_) timer_->start(static_cast<int>(delay.count()));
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
    std::mutex mutex_;                  // guards context_ against wake() from other threads
    std::unique_ptr<QObject> context_;  // lives on the main thread; the queued calls run there
    std::unique_ptr<QTimer> timer_;     // used on the main thread only
    std::atomic<bool> wakePending_{false};
    std::vector<QEventLoop*> nestedLoops_;
};

QtRunLoop::QtRunLoop() : loop_(platform::RunLoop::Current()), driver_(std::make_shared<Driver>(loop_)) {
    loop_->setDriver(driver_);
}

QtRunLoop::~QtRunLoop() {
    loop_->setDriver(nullptr);
    driver_->shutdown();
}

}  // namespace ui
