#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvana/ReleaseManifestCheck.h"
#include "Corvana/SignedDownload.h"
#include "Corvana/UpdateCheckerDelegate.h"
#include "platform/UrlDownload.h"

// What the version check found out.
enum class VersionCheckResult : std::int32_t {
    Failed = 3,           // transport error, status other than 200, unusable or invalid server version
    UpToDate = 5,         // the server's version is not newer than the installed one
    UpdateAvailable = 6,  // newer on the server, or the installed version is unusable
};

// Asks the update server whether a newer launcher exists and, on request,
// downloads the updater image, copies the installer out of it and starts that
// installer in update mode. Everything runs on the thread that calls it (the
// main thread): the version check blocks it, and the updater transfer delivers
// its events through that thread's run loop. Each download ends in exactly one
// report to the delegate.
//
// With the setting "PackagePublicKey" the version offered is that of the updater
// in the feed's signed release manifest (not the version file), and the image is
// checked against its entry there before it is attached (PackageSignatureCheck);
// one that fails is an invalid image (code 5, a preparation failure) and goes
// unused. Whatever the feed says, a version that is not newer than the running
// launcher's own is never offered.
class UpdateChecker : private platform::UrlDownloadDelegate {
public:
    // Download codes of resultDownload; they choose the log line.
    enum DownloadCode : int {
        kDownloadNone = 0,
        kDownloadInstallerStarted = 1,
        kDownloadNotFound = 2,
        kDownloadTransferFailed = 3,
        kDownloadFileMissing = 4,
        kDownloadImageInvalid = 5,
        kDownloadMountFailed = 6,
        kDownloadUnknownError = 7,
    };

    explicit UpdateChecker(UpdateCheckerDelegate& delegate);
    // Cancels an updater transfer still under way, so that no event reaches a
    // checker that has gone, and removes what it wrote.
    ~UpdateChecker() override;
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Fetches the version file synchronously and compares it with the installed version.
    VersionCheckResult versionCheck();
    // Compares the body that versionCheck kept with the installed version.
    VersionCheckResult analyzeUpdateVersion();
    // Starts the updater download for the version the server announced; the
    // report follows from the run loop, after this has returned. Always true.
    bool downloadStart();
    // Stops the updater download under way and removes what it wrote; no report follows.
    void cancelDownload();
    // Told on this thread, as the updater arrives, how many bytes have come and
    // how many are expected (-1 when the server gave no length).
    using ProgressObserver = std::function<void(std::uint64_t received, long long expected)>;
    void setProgressObserver(ProgressObserver observer);
    // Records the code and logs what it means.
    void resultDownload(int code, long errorCode, const std::optional<std::string>& description);
    // The time-out of the requests (60 seconds unless told otherwise); the
    // synchronous check ends within it as a whole.
    void setTimeout(double seconds);

    // The version file is no longer than this.
    static constexpr std::size_t kLongestVersionFile = 4096;

    const std::optional<std::string>& url() const { return _url; }
    const std::optional<std::string>& version() const { return _version; }
    const std::optional<std::string>& dlFile() const { return _dlFile; }
    std::int32_t resultRemoteSupport() const { return _resultRemoteSupport; }

private:
    void downloadDidReceiveResponse(platform::UrlDownload& download, const platform::UrlResponse& response) override;
    void downloadDecideDestination(platform::UrlDownload& download, const std::string& suggestedFilename) override;
    void downloadDidCreateDestination(platform::UrlDownload& download, const std::string& path) override;
    void downloadDidReceiveData(platform::UrlDownload& download, std::uint64_t length) override;
    void downloadDidFinish(platform::UrlDownload& download) override;
    void downloadDidFail(platform::UrlDownload& download, const platform::UrlError& error) override;

    platform::UrlRequest requestFor(const std::string& url) const;
    VersionCheckResult fetchVersionFile();
    VersionCheckResult readManifest(const PackageKeys& keys);
    std::string localVersion() const;
    bool isNewerThanRunning() const;
    void finishDownload();
    // Tells the delegate how the download ended, once per download.
    void report(UpdateReport type);

    UpdateCheckerDelegate& _delegate;
    std::optional<std::string> _url;
    std::optional<std::string> _data;
    std::optional<std::string> _dlFile;
    std::int32_t _resultRemoteSupport = 0;
    std::optional<std::string> _version;
    // The release manifest the check accepted; the updater is checked against it.
    std::optional<platform::ReleaseManifest> _manifest;

    double _timeout = 60.0;
    ProgressObserver _progressObserver;
    std::uint64_t _receivedLength = 0;
    long long _expectedLength = -1;
    bool _reportPending = false;
    // The image's download, its folder and its check; gone once the download has ended.
    std::unique_ptr<SignedDownload> _signed;
    // Not owned: the transfer keeps itself alive until its last event.
    std::weak_ptr<platform::UrlDownload> _transfer;
    // Work posted for the current download checks this before touching the
    // checker: a later download, or the end of the checker, voids it.
    std::shared_ptr<int> _lifetime = std::make_shared<int>(0);
};
