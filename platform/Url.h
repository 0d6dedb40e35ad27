#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"

namespace platform {

inline constexpr double kUrlDefaultMinimumBytesPerSecond = 1024;

// One request. Only http and https are fetched, redirects included (at most
// kUrlMaxRedirects of them); certificates are always verified; proxies come from
// http_proxy, https_proxy and no_proxy, else from the desktop (see UrlProxy.h);
// a request made over https follows no redirect to http. No answer is cached;
// connections are: all requests of the process share one connection cache, so a
// request to a server asked before goes over the connection left open, and
// HTTP/2 is used where a server offers it over TLS. There is at most one
// connection to each server: requests that run side by side share it over
// HTTP/2 and take turns on it, in the order they were started, over HTTP/1.1.
//
// Three clocks end a request that does not come to its end: the time-out is an
// idle time-out (nothing arrived for that long); over every stretch of the same
// length at least minimumBytesPerSecond must arrive, so that a server trickling a
// byte now and then cannot hold the request for ever; and, when it is set, the
// deadline counts from the start. All three fail as kUrlErrorTimedOut. A body
// longer than maxBodyLength fails with kUrlErrorTooLarge as soon as that shows
// (from the announced length, or from the bytes received), without reading on.
struct UrlRequest {
    std::string url;
    double timeoutSeconds = 60.0;
    std::vector<std::pair<std::string, std::string>> headers;
    double minimumBytesPerSecond = kUrlDefaultMinimumBytesPerSecond;
    std::optional<double> deadlineSeconds;
    std::optional<std::uint64_t> maxBodyLength;

    // Replaces a header of the same name (names compare without case).
    void setHeader(std::string_view name, std::string_view value);
};

inline constexpr long kUrlMaxRedirects = 10;

// The final response, after any redirects.
struct UrlResponse {
    std::string url;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // -1 when the server gave no length.
    long long expectedContentLength = -1;
    // One safe file-name component (see SuggestedFilename).
    std::string suggestedFilename;

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// A transfer failure: the transport's error number (libcurl's numbering) and a
// description for people.
struct UrlError {
    long code = 0;
    std::string description;
};

inline constexpr long kUrlErrorUnsupportedProtocol = 1;
inline constexpr long kUrlErrorMalformedUrl = 3;
inline constexpr long kUrlErrorCouldNotConnect = 7;
inline constexpr long kUrlErrorWriteFailed = 23;  // the destination cannot be written
inline constexpr long kUrlErrorTimedOut = 28;
inline constexpr long kUrlErrorTooManyRedirects = 47;
inline constexpr long kUrlErrorTooLarge = 63;         // the body is longer than the caller accepts
inline constexpr long kUrlErrorPeerNotVerified = 60;  // the server's certificate failed verification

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

// The file name a response suggests: the Content-Disposition file name, else the
// last path component of the URL, percent-decoded; reduced to one path component
// that is safe to append to a folder: no "/", no NUL, never "." or "..", at most
// 255 bytes, and "download" when nothing usable is left.
std::string SuggestedFilename(std::string_view contentDisposition, std::string_view url);

class UrlDownload;

// Receives the events of a download, in this order, on the run loop of the thread
// that started it: the response; the choice of destination (the delegate calls
// setDestination, or cancel); the created destination; data received (any number
// of times); then either finished or failed. A failure may come at any point
// after the start. After cancel() no further event arrives.
class UrlDownloadDelegate {
public:
    virtual ~UrlDownloadDelegate() = default;
    virtual void downloadDidReceiveResponse(UrlDownload&, const UrlResponse&) {}
    virtual void downloadDecideDestination(UrlDownload&, const std::string& /*suggestedFilename*/) {}
    virtual void downloadDidCreateDestination(UrlDownload&, const std::string& /*path*/) {}
    virtual void downloadDidReceiveData(UrlDownload&, std::uint64_t /*length*/) {}
    virtual void downloadDidFinish(UrlDownload&) {}
    virtual void downloadDidFail(UrlDownload&, const UrlError&) {}
};

// An asynchronous download into a file. The transfer runs on a thread of its own
// and writes straight into the destination; the events are handed to the loop.
// The download is a source of that loop until its last event has been delivered
// or it is cancelled, and it stays alive until then even when its owner lets go.
// The delegate must live as long. The loop must be served: by RunLoop::run(), or
// on the main thread of a Qt program by Qt's event loop (ui::QtRunLoop).
class UrlDownload : public std::enable_shared_from_this<UrlDownload> {
public:
    // Starts at once; nothing when the request has no URL.
    static std::shared_ptr<UrlDownload> Start(const UrlRequest& request, UrlDownloadDelegate& delegate,
                                              std::shared_ptr<RunLoop> loop = RunLoop::Current());
    ~UrlDownload();
    UrlDownload(const UrlDownload&) = delete;
    UrlDownload& operator=(const UrlDownload&) = delete;

    // Only from downloadDecideDestination: the file to write. An existing file
    // is replaced when allowOverwrite is true, else the download fails.
    void setDestination(const std::string& path, bool allowOverwrite);
    // Only from downloadDecideDestination: a function that is given every piece
    // of the body, in order, on the URL session's thread (never the loop's), right
    // after the piece has been written to the destination. It may hold the
    // transfer back for a while, never for good, and must not wait for the loop.
    using DataObserver = std::function<void(const char* data, std::size_t length)>;
    void observeData(DataObserver observer);
    // Only from downloadDecideDestination: the body may be no longer than this,
    // on top of the request's own limit (a length learnt after the request went
    // out); more fails with kUrlErrorTooLarge as soon as it shows.
    void limitBodyLength(std::uint64_t length);
    // Any thread: stops the transfer. No event follows; the loop is left with
    // nothing of this download to serve.
    void cancel();
    const UrlRequest& request() const;

    struct StartTag;  // only Start() makes downloads
    UrlDownload(const StartTag&, const UrlRequest& request, UrlDownloadDelegate& delegate,
                std::shared_ptr<RunLoop> loop);

private:
    struct State;  // shared with the transfer thread

    void transfer();
    void deliverResponse(UrlResponse response);
    void deliverData();
    void deliverEnd(std::optional<UrlError> error);
    bool isCancelled() const;

    std::unique_ptr<State> state_;
};

}  // namespace platform
