#include "platform/UrlGatheredRequest.h"

#include <memory>
#include <system_error>
#include <utility>

#include "platform/UrlTransfer.h"

namespace platform {

namespace {

// A request whose answer is gathered into one result.
struct GatheredRequest {
    UrlResult result;
    UrlTransfer transfer;

    GatheredRequest(const UrlRequest& request, std::optional<std::size_t> maxBodyLength)
        : transfer(Bounded(request, maxBodyLength), MakeHooks()) {}
    GatheredRequest(const GatheredRequest&) = delete;
    GatheredRequest& operator=(const GatheredRequest&) = delete;

    UrlResult finish() {
        result.error = transfer.finish();
        return std::move(result);
    }

private:
    static UrlRequest Bounded(const UrlRequest& request, std::optional<std::size_t> maxBodyLength) {
        UrlRequest bounded = request;
        if (maxBodyLength) bounded.maxBodyLength = *maxBodyLength;
        return bounded;
    }
    UrlTransfer::Hooks MakeHooks() {
        UrlTransfer::Hooks hooks;
        hooks.response = [this](UrlResponse response) -> std::optional<UrlError> {
            result.response = std::move(response);
            return std::nullopt;
        };
        hooks.data = [this](const char* data, std::size_t length) -> std::optional<UrlError> {
            result.body.append(data, length);
            return std::nullopt;
        };
        return hooks;
    }
};

}  // namespace

UrlResult SendSynchronousRequest(const UrlRequest& request, std::optional<std::size_t> maxBodyLength) {
    GatheredRequest gathered(request, maxBodyLength);
    gathered.transfer.start();
    return gathered.finish();
}

std::future<UrlResult> SendAsynchronousRequest(const UrlRequest& request, std::optional<std::size_t> maxBodyLength) {
    auto gathered = std::make_shared<GatheredRequest>(request, maxBodyLength);
    gathered->transfer.start();
    try {
        return std::async(std::launch::async, [gathered] { return gathered->finish(); });
    } catch (const std::system_error&) {
        // No thread for it: answered here, as a synchronous request is.
        std::promise<UrlResult> answered;
        answered.set_value(gathered->finish());
        return answered.get_future();
    }
}

}  // namespace platform
