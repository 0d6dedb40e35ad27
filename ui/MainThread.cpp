/*
 * Hands work to the thread that owns the QCoreApplication by queuing it on that object, either
 * blocking until it has run or returning at once.
 */
#include "ui/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>

namespace ui {

bool IsMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

void RunOnMainThread(const std::function<void()>& work) {
    // A blocking queued call to the caller's own thread would deadlock, so work runs directly
    // here.
    if (IsMainThread()) {
        work();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                work();
            } catch (...) {
                // Kept for the waiting caller, since an exception must not escape into Qt's event
                // loop.
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void PostToMainThread(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

}  // namespace ui
