#pragma once

#include <functional>

namespace ui {

// Whether the calling thread is the one that runs the application's event loop
// (the thread that made the QApplication). True when there is no application yet.
bool IsMainThread();

// Runs work on the main thread and waits until it has run. On the main thread it
// runs at once. An exception that work throws comes back to the caller. The main
// thread must be running its event loop (or a modal loop) for the hand-off to
// happen. Without an application object, work runs on the calling thread.
void RunOnMainThread(const std::function<void()>& work);

// Queues work for the main thread's event loop and returns at once. Without an
// application object there is no loop to run it, and work is dropped.
void PostToMainThread(std::function<void()> work);

}  // namespace ui
