#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/Url.h"

namespace platform {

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
