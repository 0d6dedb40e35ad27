#pragma once

#include <functional>

namespace ui {
class Application;
}

namespace uitest {

// The application object that the test program made before the tests run.
ui::Application& TestApplication();

// Runs work on a thread of its own while the main thread runs an event loop,
// and returns once work has finished.
void RunOnWorkerThread(const std::function<void()>& work);

}  // namespace uitest
