/*
 * Serves timers and posted work on the thread that runs the loop, either by waiting on a condition
 * variable or from within a toolkit's event loop through a driver. The queues and counters are
 * shared between threads under mutex_, which is released before a callback or the driver is
 * called, so callbacks may post, add timers or stop the loop. Whoever is woken looks at the whole
 * state afresh. A run ends on a stop request or once no work, timer or source is left.
 */
#include "platform/RunLoop.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {

// Complete only in this file, so no other file can create the tag that the constructor asks for,
// although make_shared can call that constructor.
struct RunLoop::ThreadTag {};

std::shared_ptr<RunLoop> RunLoop::Current() {
    thread_local std::shared_ptr<RunLoop> current = std::make_shared<RunLoop>(ThreadTag{});
    return current;
}

RunLoop::~RunLoop() = default;

bool RunLoop::hasNothingToServe() const { return work_.empty() && timers_.empty() && sources_ == 0; }

std::optional<RunLoop::Clock::time_point> RunLoop::nextDue() const {
    std::optional<Clock::time_point> due;
    for (const auto& [id, timer] : timers_) {
        if (!due || timer.due < *due) due = timer.due;
    }
    return due;
}

// Expects the lock held and leaves it released. The driver is copied first so that a concurrent
// setDriver cannot destroy it during the call, and wake runs unlocked so that it may call back
// into the loop.
void RunLoop::wakeLocked(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<RunLoopDriver> driver = driver_;
    changed_.notify_all();
    lock.unlock();
    if (driver) driver->wake();
}

void RunLoop::run() {
    std::shared_ptr<RunLoopDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (driver) {
        runDriven(driver);
    } else {
        runServing();
    }
}

// Needs mutex_ held. A due timer goes before posted work, and is erased before its callback runs,
// so it fires once.
std::optional<std::function<void()>> RunLoop::takeNextDue() {
    const auto now = Clock::now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Strictly earlier: of timers due at the same moment, the one added first fires first.
        if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
    }
    if (due != timers_.end()) {
        auto fire = std::move(due->second.fire);
        timers_.erase(due);
        return fire;
    }
    if (!work_.empty()) {
        auto work = std::move(work_.front());
        work_.pop_front();
        return work;
    }
    return std::nullopt;
}

std::size_t RunLoop::dueTimerCount() const {
    const auto now = Clock::now();
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [&](const auto& entry) { return entry.second.due <= now; }));
}

void RunLoop::serveDue(std::unique_lock<std::mutex>& lock, std::size_t limit) {
    for (std::size_t served = 0; served < limit && !stopRequested_; ++served) {
        auto next = takeNextDue();
        if (!next) return;
        lock.unlock();
        (*next)();
        lock.lock();
    }
}

void RunLoop::runServing() {
    std::unique_lock lock(mutex_);
    ++runDepth_;
    while (true) {
        serveDue(lock, std::numeric_limits<std::size_t>::max());
        if (stopRequested_) {
            // The request is used up here, so with nested runs one stop ends the innermost and the
            // outer one carries on.
            stopRequested_ = false;
            break;
        }
        if (hasNothingToServe()) break;
        if (auto next = nextDue()) {
            // Waits for the earliest timer, but a change ends the wait sooner: with one due in 200
            // ms, adding one of 50 ms wakes the loop to compute a new deadline.
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
    --runDepth_;
}

void RunLoop::runDriven(const std::shared_ptr<RunLoopDriver>& driver) {
    {
        std::lock_guard lock(mutex_);
        if (hasNothingToServe()) return;
        ++runDepth_;
    }
    driver->wake();
    driver->runUntilQuit();
    std::unique_lock lock(mutex_);
    --runDepth_;
    stopRequested_ = false;
    // Work that a stop left behind is served by the event loop that carries on.
    if (!work_.empty()) wakeLocked(lock);
}

void RunLoop::performPending() {
    std::unique_lock lock(mutex_);
    // Only what is due now: work that keeps posting work must not keep the
    // toolkit's own events from being handled.
    serveDue(lock, work_.size() + dueTimerCount());
    std::shared_ptr<RunLoopDriver> driver = driver_;
    const auto next = nextDue();
    // Without a run in progress the event loop was not entered from here, so it is not told to
    // quit.
    const bool quit = runDepth_ > 0 && (stopRequested_ || hasNothingToServe());
    const bool morePosted = !work_.empty();
    lock.unlock();
    if (!driver) return;
    if (next) {
        // Rounded up, since 0.4 ms cut to 0 would wake the loop before the timer is due, again and
        // again. A moment already past gives a negative delay, raised to 0.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        driver->wakeAfter(std::max(delay, std::chrono::milliseconds(0)));
    }
    if (quit) {
        driver->quit();
    } else if (morePosted) {
        driver->wake();
    }
}

void RunLoop::stop() {
    std::unique_lock lock(mutex_);
    // A stop outside a run is dropped, so it cannot end a later one.
    if (runDepth_ == 0) return;
    stopRequested_ = true;
    wakeLocked(lock);
}

bool RunLoop::isRunning() const {
    std::lock_guard lock(mutex_);
    return runDepth_ > 0;
}

void RunLoop::post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    work_.push_back(std::move(work));
    wakeLocked(lock);
}

void RunLoop::addSource() {
    std::lock_guard lock(mutex_);
    ++sources_;
}

void RunLoop::removeSource() {
    std::unique_lock lock(mutex_);
    --sources_;
    // Losing the last source may end a run, so the waiting thread must look again.
    wakeLocked(lock);
}

RunLoop::TimerId RunLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
    std::unique_lock lock(mutex_);
    const TimerId id = nextTimerId_++;
    timers_.emplace(id, Timer{Clock::now() + delay, std::move(fire)});
    wakeLocked(lock);
    return id;
}

void RunLoop::removeTimer(TimerId timer) {
    std::unique_lock lock(mutex_);
    if (timers_.erase(timer) == 0) return;
    wakeLocked(lock);
}

void RunLoop::setDriver(std::shared_ptr<RunLoopDriver> driver) {
    std::unique_lock lock(mutex_);
    driver_ = std::move(driver);
    // Wakes the new driver, already stored by now. A run in progress keeps the mode that it chose
    // at its start.
    wakeLocked(lock);
}

RunLoopSource::RunLoopSource(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) { loop_->addSource(); }

RunLoopSource::~RunLoopSource() { invalidate(); }

void RunLoopSource::invalidate() {
    // An explicit call followed by the destructor still lowers the loop's source count only once.
    std::call_once(removed_, [this] { loop_->removeSource(); });
}

}  // namespace platform
