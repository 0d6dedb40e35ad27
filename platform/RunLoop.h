#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class RunLoop;

// Something other than RunLoop::run() that serves a loop: the event loop of a
// windowing toolkit on a program's main thread. It arranges for
// RunLoop::performPending() to be called on the loop's thread.
class RunLoopDriver {
public:
    virtual ~RunLoopDriver() = default;
    // From any thread: call performPending() on the loop's thread soon.
    virtual void wake() = 0;
    // On the loop's thread: call performPending() after the delay (a later call
    // replaces an earlier one).
    virtual void wakeAfter(std::chrono::milliseconds delay) = 0;
    // On the loop's thread: run the toolkit's event loop until quit() is called.
    virtual void runUntilQuit() = 0;
    virtual void quit() = 0;
};

// The event loop of one thread. Work can be posted to it from any thread; it runs
// on the loop's thread, in the order it was posted. Timers that are due go before
// posted work, the earliest due first. run() serves the loop until stop() is
// called or nothing is left to serve: no source (a transfer, a timer) is
// registered and no posted work is waiting. A driver serves it in the same order.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    // The calling thread's loop, made on first use.
    static std::shared_ptr<RunLoop> Current();

    struct ThreadTag;  // only Current() makes loops
    explicit RunLoop(const ThreadTag&) {}

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // Serves the loop on its own thread; may be nested. Returns at once when there
    // is nothing to serve.
    void run();
    // Ends the innermost run() once the work in progress has returned. Has no
    // effect when the loop is not running. Any thread.
    void stop();
    bool isRunning() const;

    // Any thread: queues work for the loop's thread.
    void post(std::function<void()> work);

    // Any thread. A registered source keeps run() going.
    void addSource();
    void removeSource();

    // Any thread: a one-shot timer, a source until it has fired or is removed.
    TimerId addTimer(std::chrono::milliseconds delay, std::function<void()> fire);
    void removeTimer(TimerId timer);

    // Hands the serving of this loop to a driver (or back to run() with nullptr).
    // Called on the loop's thread.
    void setDriver(std::shared_ptr<RunLoopDriver> driver);
    // For drivers, on the loop's thread: serves what is due now, in the same order
    // as run() does.
    void performPending();

private:
    struct Timer {
        Clock::time_point due;
        std::function<void()> fire;
    };

    bool hasNothingToServe() const;                    // mutex_ held
    std::optional<Clock::time_point> nextDue() const;  // mutex_ held
    std::size_t dueTimerCount() const;                 // mutex_ held
    // The one serving order: due timers first, the earliest due first, then the
    // posted work in the order it was posted. mutex_ held.
    std::optional<std::function<void()>> takeNextDue();
    // Serves one item at a time until nothing is due, stop() was called or
    // `limit` items have run. mutex_ held, released while an item runs.
    void serveDue(std::unique_lock<std::mutex>& lock, std::size_t limit);
    void wakeLocked(std::unique_lock<std::mutex>& lock);
    void runServing();
    void runDriven(const std::shared_ptr<RunLoopDriver>& driver);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimerId_ = 1;
    int sources_ = 0;
    int runDepth_ = 0;
    bool stopRequested_ = false;
    std::shared_ptr<RunLoopDriver> driver_;
};

// A source registration that ends with its owner.
class RunLoopSource {
public:
    explicit RunLoopSource(std::shared_ptr<RunLoop> loop);
    ~RunLoopSource();
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Unregisters now (safe to call more than once, from any thread).
    void invalidate();
    const std::shared_ptr<RunLoop>& loop() const { return loop_; }

private:
    std::shared_ptr<RunLoop> loop_;
    std::once_flag removed_;
};

}  // namespace platform
