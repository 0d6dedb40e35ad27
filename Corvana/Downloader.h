#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvana/SignedDownload.h"
#include "platform/ConditionLock.h"
#include "platform/RunLoop.h"
#include "platform/UrlDownload.h"

// Fetches the resource at one URL into a new file "<temporary folder>/<UUID>/<name>"
// (SignedDownload) on a thread of its own, and then tells its owner how it went.
//
// Three kinds of thread meet here: the owner's (setURL, asyncDownload,
// waitForResponse, the accessors), the download thread (its run loop serves the
// transfer's events) and any thread that calls abort or active. The monitor
// guards the transfer and the download thread's loop; the thread-state lock
// carries the state of the download thread (1 idle, 0 running) and hands
// completion to the owner. The two are never held together.
//
// With the setting "PackagePublicKey" the file must be the client package that
// the feed's signed release manifest (fetched afresh, its request going out
// just before the file's) lists under this name, length and signatures
// (PackageSignatureCheck): of a file the manifest does not vouch for nothing is
// written, one that fails the check is deleted with its folder, and either way
// statusRS is 7. The checked file stays
// open (checkedFile) so that it is what gets installed.
class Downloader : public std::enable_shared_from_this<Downloader>, private platform::UrlDownloadDelegate {
public:
    // Download status codes that this class sets (statusRS).
    enum DownloadStatus : std::int32_t {
        kStatusNone = 0,
        kStatusNotFound = 2,
        kStatusTransferFailed = 3,
        kStatusFileMissing = 4,
        kStatusUnexpected = 7,
    };

    static std::shared_ptr<Downloader> Create();
    ~Downloader() override;
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Told, on the download thread, how many bytes have arrived so far and how
    // many are expected (-1 when the server gave no length).
    using ProgressHandler = std::function<void(std::uint64_t received, long long expected)>;
    void setProgressHandler(ProgressHandler handler);

    void setTimeout(double seconds);
    void setURL(const std::string& url);
    // Runs the download thread and answers result() once that thread has ended.
    bool asyncDownload();
    // True when the download thread is idle or becomes idle within the interval.
    bool waitForResponse(double seconds);
    // Cancels a transfer under way (any thread); does not wait.
    void abort();
    // abort, then back to the state of a new object (statusRS is kept).
    void clear();
    // True while a download thread runs; does not wait.
    bool active() const;

    bool result() const { return _result; }
    std::int32_t statusCode() const { return _statusCode; }
    std::int32_t statusRS() const { return _statusRS; }
    const std::optional<platform::UrlError>& error() const { return _error; }
    const std::optional<std::string>& dlFile() const { return _dlFile; }
    // After a successful download whose signature was checked: the checked file,
    // open for reading, until the next download or clear; nothing otherwise.
    std::optional<int> checkedFile() const;
    // After a successful download: what it wrote, which goes (folder and all)
    // with the object answered; until then the next download or clear removes it.
    std::unique_ptr<SignedDownload> takeDownloaded();

    struct CreateTag;
    explicit Downloader(const CreateTag&);

private:
    enum ThreadState : int { kThreadRunning = 0, kThreadIdle = 1 };

    void downloadThread();
    // After a finished transfer: a file that fails its signature check goes.
    void checkSignature();
    bool refusedByManifest(platform::UrlDownload& download);

    void downloadDidReceiveResponse(platform::UrlDownload& download, const platform::UrlResponse& response) override;
    void downloadDecideDestination(platform::UrlDownload& download, const std::string& suggestedFilename) override;
    void downloadDidCreateDestination(platform::UrlDownload& download, const std::string& path) override;
    void downloadDidReceiveData(platform::UrlDownload& download, std::uint64_t length) override;
    void downloadDidFinish(platform::UrlDownload& download) override;
    void downloadDidFail(platform::UrlDownload& download, const platform::UrlError& error) override;

    double _timeout = 60.0;
    std::optional<std::string> _requestURL;
    std::atomic<bool> _result = false;
    std::atomic<std::int32_t> _statusCode = 0;
    std::atomic<std::int32_t> _statusRS = 0;
    std::optional<platform::UrlError> _error;
    std::optional<std::string> _dlFile;
    std::shared_ptr<platform::UrlDownload> _download;
    // The current download; made and used on the download thread.
    std::unique_ptr<SignedDownload> _signed;
    // The last download that succeeded, with its folder and its open file.
    std::unique_ptr<SignedDownload> _passed;
    ProgressHandler _progressHandler;
    std::uint64_t _receivedLength = 0;
    long long _expectedLength = -1;
    std::shared_ptr<platform::RunLoop> _runLoop;
    platform::ConditionLock _threadStateLock{kThreadIdle};
    mutable std::recursive_mutex _monitor;
};
