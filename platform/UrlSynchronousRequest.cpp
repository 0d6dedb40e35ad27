#include "platform/UrlSynchronousRequest.h"

#include <utility>

#include "platform/UrlTransfer.h"

namespace platform {

UrlResult SendSynchronousRequest(const UrlRequest& request, std::optional<std::size_t> maxBodyLength) {
    UrlResult result;
    UrlRequest bounded = request;
    if (maxBodyLength) bounded.maxBodyLength = *maxBodyLength;
    UrlTransfer::Hooks hooks;
    hooks.response = [&](UrlResponse response) -> std::optional<UrlError> {
        result.response = std::move(response);
        return std::nullopt;
    };
    hooks.data = [&](const char* data, std::size_t length) -> std::optional<UrlError> {
        result.body.append(data, length);
        return std::nullopt;
    };
    UrlTransfer transfer(bounded, std::move(hooks));
    result.error = transfer.perform();
    return result;
}

}  // namespace platform
