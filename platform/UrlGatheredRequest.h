#pragma once

#include <cstddef>
#include <future>
#include <optional>
#include <string>

#include "platform/Url.h"

namespace platform {

struct UrlResult {
    std::optional<UrlResponse> response;  // nothing when no response arrived
    std::string body;
    std::optional<UrlError> error;  // set when the transfer failed
};

// Sends the request and waits for the whole answer on the calling thread.
// maxBodyLength, when given, takes the place of the request's.
UrlResult SendSynchronousRequest(const UrlRequest& request, std::optional<std::size_t> maxBodyLength = std::nullopt);
// The same, answered on a thread of its own. The request is handed to the URL
// session before this returns, so that it goes out before any request started
// after it (to the same server: first on its connection).
std::future<UrlResult> SendAsynchronousRequest(const UrlRequest& request,
                                               std::optional<std::size_t> maxBodyLength = std::nullopt);

}  // namespace platform
