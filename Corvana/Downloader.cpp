/*
 * Runs a transfer on a detached thread while asyncDownload holds its caller until that thread
 * signals idle. The thread prepares a SignedDownload, starts the transfer and serves its run loop,
 * and the delegate callbacks record the outcome. Once the loop has ended, a finished file has its
 * signature checked and moves to _passed; otherwise what was written is dropped. The result starts
 * false and only downloadDidFinish raises it, so a transfer that ends early counts as failed. The
 * URL and timeout must be set before asyncDownload.
 */
#include "Corvana/Downloader.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "Corvana/Utility.h"
#include "platform/Log.h"

namespace {

constexpr double kDefaultTimeout = 60.0;

}  // namespace

// Defined only here, so other files cannot build one: objects come from Create alone and are owned
// by a shared_ptr, which shared_from_this in asyncDownload needs.
struct Downloader::CreateTag {};

std::shared_ptr<Downloader> Downloader::Create() { return std::make_shared<Downloader>(CreateTag{}); }

Downloader::Downloader(const CreateTag&) { clear(); }

Downloader::~Downloader() { clear(); }

void Downloader::setProgressHandler(ProgressHandler handler) {
    std::lock_guard monitor(_monitor);
    _progressHandler = std::move(handler);
}

void Downloader::setTimeout(double seconds) { _timeout = seconds; }

void Downloader::setURL(const std::string& url) { _requestURL = url; }

bool Downloader::asyncDownload() {
    _threadStateLock.lock();
    // Marked running before the thread exists, so that the wait below cannot pass on the earlier
    // idle state and answer too soon.
    _threadStateLock.unlockWithCondition(kThreadRunning);

    _result = false;
    _statusCode = 0;
    _statusRS = kStatusNone;
    _error.reset();
    {
        std::lock_guard monitor(_monitor);
        _receivedLength = 0;
        _expectedLength = -1;
    }

    try {
        // The thread holds the object until it has signalled idle.
        std::thread([self = shared_from_this()] { self->downloadThread(); }).detach();
    } catch (const std::system_error& error) {
        platform::LogFormat("%@", error.what());
        // No thread will signal idle now; without this, active() would stay true and an untimed
        // wait would not end.
        _threadStateLock.lock();
        _threadStateLock.unlockWithCondition(kThreadIdle);
        return false;
    }

    _threadStateLock.lockWhenCondition(kThreadIdle);
    _threadStateLock.unlock();
    return _result;
}

void Downloader::downloadThread() {
    platform::UrlRequest request;
    request.url = _requestURL.value_or("");
    request.timeoutSeconds = _timeout;
    if (const auto userAgent = Utility::userAgent()) request.setHeader("User-Agent", *userAgent);
    _passed.reset();
    _signed = SignedDownload::Prepare(request, platform::ReleaseRole::ClientPackage, std::nullopt);
    if (!_signed) _statusRS = kStatusUnexpected;

    auto download = _signed ? platform::UrlDownload::Start(_signed->request(), *this) : nullptr;
    {
        std::lock_guard monitor(_monitor);
        _download = download;
    }
    if (download) {
        auto loop = platform::RunLoop::Current();
        {
            std::lock_guard monitor(_monitor);
            // With the loop published as well as the transfer, abort on another thread can both
            // cancel and end the run below.
            _runLoop = loop;
        }
        loop->run();
        {
            std::lock_guard monitor(_monitor);
            _runLoop.reset();
            _download.reset();
        }
        if (_result) checkSignature();
    }
    // What a download that did not succeed wrote goes now.
    if (_result) {
        _passed = std::move(_signed);
    } else {
        _signed.reset();
    }
    // Comes last: the owner reads _passed and the result without the monitor, so both must be
    // settled before idle releases it.
    _threadStateLock.lock();
    _threadStateLock.unlockWithCondition(kThreadIdle);
}

void Downloader::checkSignature() {
    // Lowering the result makes downloadThread drop _signed, and the rejected file with it,
    // instead of handing it to _passed.
    if (_signed->verify()) return;
    _statusRS = kStatusUnexpected;
    _result = false;
}

std::optional<int> Downloader::checkedFile() const { return _passed ? _passed->checkedFile() : std::nullopt; }

// Moves ownership out: a second call answers null, and checkedFile answers nothing until another
// download succeeds.
std::unique_ptr<SignedDownload> Downloader::takeDownloaded() { return std::move(_passed); }

bool Downloader::waitForResponse(double seconds) {
    if (!_threadStateLock.lockWhenCondition(kThreadIdle, std::chrono::duration<double>(seconds))) return false;
    _threadStateLock.unlock();
    return true;
}

void Downloader::abort() {
    std::lock_guard monitor(_monitor);
    if (_download) _download->cancel();
    _result = false;
    if (_runLoop) _runLoop->stop();
}

void Downloader::clear() {
    abort();
    _timeout = kDefaultTimeout;
    _statusCode = 0;
    _result = false;
    _requestURL.reset();
    _error.reset();
    _dlFile.reset();
    _download.reset();
    _passed.reset();
    std::lock_guard monitor(_monitor);
    _progressHandler = nullptr;
}

bool Downloader::active() const { return _threadStateLock.condition() == kThreadRunning; }

// A manifest that does not vouch for the file ends the download as one that
// was never made: nothing of it is written, and the status is 7.
bool Downloader::refusedByManifest(platform::UrlDownload& download) {
    if (_signed->vouched()) return false;
    download.cancel();
    _statusRS = kStatusUnexpected;
    _result = false;
    std::lock_guard monitor(_monitor);
    if (_runLoop) _runLoop->stop();
    return true;
}

void Downloader::downloadDidReceiveResponse(platform::UrlDownload& download, const platform::UrlResponse& response) {
    if (refusedByManifest(download)) return;
    _statusCode = static_cast<std::int32_t>(response.statusCode);
    if (response.statusCode == 200) {
        std::lock_guard monitor(_monitor);
        _expectedLength = response.expectedContentLength;
        return;
    }
    // The cancelled transfer sends nothing more and leaves the loop with nothing to
    // serve, so the loop ends by itself.
    download.cancel();
    // A 404 gives 2 and a 500 gives 7; the result is still false from asyncDownload.
    _statusRS = response.statusCode == 404 ? kStatusNotFound : kStatusUnexpected;
}

void Downloader::downloadDecideDestination(platform::UrlDownload& download, const std::string& suggestedFilename) {
    std::lock_guard monitor(_monitor);
    try {
        if (!_signed->chooseDestination(download, suggestedFilename)) {
            download.cancel();
            _statusRS = kStatusTransferFailed;
            _result = false;
            if (_runLoop) _runLoop->stop();
            return;
        }
        _dlFile = _signed->file();
    } catch (const std::exception& exception) {
        platform::LogFormat("%@", exception.what());
    }
}

void Downloader::downloadDidCreateDestination(platform::UrlDownload&, const std::string& path) {
    std::lock_guard monitor(_monitor);
    _signed->fileCreated(path);
}

void Downloader::downloadDidReceiveData(platform::UrlDownload&, std::uint64_t length) {
    std::lock_guard monitor(_monitor);
    // The length is that of this piece alone: pieces of 4096 and 1000 bytes are reported as 4096,
    // then 5096.
    _receivedLength += length;
    if (_progressHandler) _progressHandler(_receivedLength, _expectedLength);
}

void Downloader::downloadDidFinish(platform::UrlDownload&) {
    std::lock_guard monitor(_monitor);
    // The loop itself runs this callback, so run() returns only after the result below is set,
    // although the stop comes first.
    if (_runLoop) _runLoop->stop();
    platform::Log("ダウンロードが完了しました。");
    try {
        if (_dlFile && std::filesystem::exists(*_dlFile)) {
            _result = true;
        } else {
            _statusRS = kStatusFileMissing;
            _result = false;
        }
    } catch (const std::exception& exception) {
        platform::LogFormat("%@", exception.what());
        _statusRS = kStatusUnexpected;
        _result = false;
    }
}

void Downloader::downloadDidFail(platform::UrlDownload& download, const platform::UrlError& error) {
    // Asked first, so that a failure of a file the manifest does not vouch for is reported as 7
    // and not as 3.
    if (refusedByManifest(download)) return;
    std::lock_guard monitor(_monitor);
    platform::LogFormat("%ld:%@", error.code, error.description);
    _statusRS = kStatusTransferFailed;
    _result = false;
    // Set only for a failed transfer; a 404 answer leaves it empty and shows in the status codes.
    _error = error;
    if (_runLoop) _runLoop->stop();
}
