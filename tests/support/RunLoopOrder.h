#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

// One mixed sequence of posted work and timers, for each side that can serve a
// thread's run loop (RunLoop::run() on its own, or a toolkit's event loop), so
// that every side is held to the same order.
namespace testsupport {

// Queues work and timers on the calling thread's loop, lets the first timers come
// due, then calls serve() and answers the names in the order they were served.
// The last item calls afterLast (to end a loop that would not end by itself).
inline std::vector<std::string> ServeMixedWorkAndTimers(const std::function<void()>& serve,
                                                        const std::function<void()>& afterLast = {}) {
    using namespace std::chrono_literals;
    auto loop = platform::RunLoop::Current();
    std::vector<std::string> served;
    auto record = [&served](std::string name) { return [&served, name] { served.push_back(name); }; };
    loop->addTimer(20ms, record("timer due second"));
    loop->addTimer(10ms, record("timer due first"));
    loop->post(record("work 1"));
    loop->post([&, loop] {
        served.push_back("work 2");
        loop->post(record("work 4, posted by work 2"));
        loop->addTimer(0ms, record("timer added by work 2"));
        // Far enough off to come due only after every posted item has run.
        loop->addTimer(300ms, [&] {
            served.push_back("timer due last");
            if (afterLast) afterLast();
        });
    });
    loop->post(record("work 3"));
    std::this_thread::sleep_for(30ms);
    serve();
    return served;
}

// What ServeMixedWorkAndTimers answers: the due timers before posted work, the
// earliest due first; posted work in the order it was posted.
inline std::vector<std::string> MixedWorkAndTimersOrder() {
    return {"timer due first", "timer due second",         "work 1",        "work 2", "timer added by work 2",
            "work 3",          "work 4, posted by work 2", "timer due last"};
}

// Posts two items, the first of which stops the loop, and serves the loop twice
// with serve(): answers what had been served after each.
inline std::vector<std::vector<std::string>> ServeAcrossAStop(const std::function<void()>& serve) {
    auto loop = platform::RunLoop::Current();
    std::vector<std::string> served;
    loop->post([&, loop] {
        served.push_back("work 1 stops");
        loop->stop();
    });
    loop->post([&] { served.push_back("work 2"); });
    std::vector<std::vector<std::string>> afterEachRun;
    serve();
    afterEachRun.push_back(served);
    serve();
    afterEachRun.push_back(served);
    return afterEachRun;
}

}  // namespace testsupport
