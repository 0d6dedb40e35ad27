#pragma once

// Internal to the URL layer: one HTTP(S) transfer, performed by the calling
// thread on the process's URL session (UrlSession.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Url.h"

namespace platform {

// The failure of a body longer than limit.
UrlError UrlBodyTooLarge(std::uint64_t limit);

class UrlTransfer {
public:
    struct Hooks {
        // The final response's head (after redirects), once, on the thread that
        // performs the transfer; no body byte is taken before it returns. It may
        // wait for other threads. An error aborts.
        std::function<std::optional<UrlError>(UrlResponse)> response;
        // Body bytes of the final response, in order, on the session's thread:
        // it must not wait for other threads. An error aborts.
        std::function<std::optional<UrlError>(const char* data, std::size_t length)> data;
    };

    UrlTransfer(const UrlRequest& request, Hooks hooks);
    ~UrlTransfer();
    UrlTransfer(const UrlTransfer&) = delete;
    UrlTransfer& operator=(const UrlTransfer&) = delete;

    // Runs the transfer to its end on this thread: nothing on success, else the
    // failure (a time-out when nothing arrived for the request's time-out).
    std::optional<UrlError> perform() {
        start();
        return finish();
    }
    // perform() in two steps. start hands the request to the session: it goes
    // out before any request handed over after it. finish runs it to its end
    // on the thread that calls it (the response hook runs there); once only,
    // after start.
    void start();
    std::optional<UrlError> finish();
    // Any thread, while perform() runs or before: ends perform() soon.
    void interrupt();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace platform
