#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/UniqueFd.h"

namespace testsupport {

// A forked child that takes something that other processes must respect (a
// lock, a lease) and holds it. The constructor returns once the child has said
// whether it took it. The child lets go when it is told to (release(), or the
// end of the object), unless it is killed first, as a crash would end it, and
// leaves what it held as it was.
class HoldingChild {
public:
    // take runs in the child and answers whether the child holds it now; letGo
    // runs there when the parent lets go.
    explicit HoldingChild(
        const std::function<bool()>& take, const std::function<void()>& letGo = [] {});
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool took() const { return took_; }
    pid_t pid() const { return pid_; }
    // Tells the child to let go, and waits for its end.
    void release();
    // Ends the child by SIGKILL, and waits for its end.
    void kill();

private:
    void waitForEnd();

    pid_t pid_ = -1;
    platform::UniqueFd release_;  // closed to tell the child to let go
    bool took_ = false;
};

}  // namespace testsupport
