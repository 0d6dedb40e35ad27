#include "Corvana/UpdateChecker.h"

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/SystemHelpers.h"
#include "Common/UpdateApplication.h"
#include "Common/VersionString.h"
#include "Corvana/Utility.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/RunLoop.h"
#include "platform/UrlGatheredRequest.h"

namespace {

constexpr const char* kNoLocalVersion = "0.0.0.0";
constexpr long kStatusOk = 200;
constexpr long kStatusNotFound = 404;

// Length of the sequence that lead starts, and the smallest code point it may
// encode (shorter forms are overlong); 0 for a byte that cannot lead.
struct Utf8Lead {
    int length;
    char32_t minimum;
};

Utf8Lead LeadOf(unsigned char lead) {
    if (lead < 0x80) return {1, 0};
    if ((lead & 0xe0) == 0xc0) return {2, 0x80};
    if ((lead & 0xf0) == 0xe0) return {3, 0x800};
    if ((lead & 0xf8) == 0xf0) return {4, 0x10000};
    return {0, 0};
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const Utf8Lead form = LeadOf(lead);
        if (form.length == 0 || i + form.length > bytes.size()) return false;
        char32_t code = form.length == 1 ? lead : lead & (0x7f >> form.length);
        for (int k = 1; k < form.length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < form.minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += form.length;
    }
    return true;
}

// The log line of a download code; nothing for the codes that log no more than
// a transport error.
std::optional<std::string_view> FixedLineOf(int code) {
    switch (code) {
        case UpdateChecker::kDownloadNone:
        case UpdateChecker::kDownloadInstallerStarted:
        case UpdateChecker::kDownloadTransferFailed: return std::nullopt;
        case UpdateChecker::kDownloadNotFound: return "アップデーターのダウンロード元URLが存在しませんでした。";
        case UpdateChecker::kDownloadFileMissing: return "アップデーターのディスクイメージが見つかりませんでした。";
        case UpdateChecker::kDownloadImageInvalid: return "アップデーターのディスクイメージの内容が不正です。";
        case UpdateChecker::kDownloadMountFailed: return "アップデーターのマウントに失敗しました。";
        default: return "不明なエラーによりアップデーターが失敗しました。";
    }
}

}  // namespace

UpdateChecker::UpdateChecker(UpdateCheckerDelegate& delegate) : _delegate(delegate) {}

UpdateChecker::~UpdateChecker() { cancelDownload(); }

void UpdateChecker::cancelDownload() {
    if (const auto transfer = _transfer.lock()) transfer->cancel();
    _reportPending = false;
    _lifetime = std::make_shared<int>(0);
    _signed.reset();
}

void UpdateChecker::setProgressObserver(ProgressObserver observer) { _progressObserver = std::move(observer); }

void UpdateChecker::setTimeout(double seconds) { _timeout = seconds; }

platform::UrlRequest UpdateChecker::requestFor(const std::string& url) const {
    platform::UrlRequest request;
    request.url = url;
    request.timeoutSeconds = _timeout;
    if (const auto userAgent = Utility::userAgent()) request.setHeader("User-Agent", *userAgent);
    return request;
}

VersionCheckResult UpdateChecker::versionCheck() {
    _data.reset();
    _manifest.reset();
    const PackageKeys keys = PackageKeys::FromSettings();
    if (const auto error = keys.configurationError()) {
        platform::LogFormat("error %@", *error);
        return VersionCheckResult::Failed;
    }
    if (keys.state == PackageKeys::State::Present) return readManifest(keys);
    return fetchVersionFile();
}

VersionCheckResult UpdateChecker::fetchVersionFile() {
    _url = Utility::pathVersionFile();
    if (!_url || _url->empty()) {
        platform::LogFormat("error %@", "the setting \"VersionFile\" is missing");
        return VersionCheckResult::Failed;
    }
    platform::UrlRequest request = requestFor(*_url);
    // No window exists yet: the whole check ends within its time-out.
    request.deadlineSeconds = _timeout;
    request.maxBodyLength = kLongestVersionFile;
    platform::UrlResult result = platform::SendSynchronousRequest(request);
    _data = std::move(result.body);
    if (result.error) {
        platform::LogFormat("error %@", result.error->description);
        return VersionCheckResult::Failed;
    }
    const long status = result.response ? result.response->statusCode : 0;
    if (status != kStatusOk) {
        platform::LogFormat("status error %d", status);
        return VersionCheckResult::Failed;
    }
    return analyzeUpdateVersion();
}

// The version the manifest gives its updater takes the place of the version file.
VersionCheckResult UpdateChecker::readManifest(const PackageKeys& keys) {
    _url = Utility::pathReleaseManifest();
    _manifest = FetchReleaseManifest(keys, _timeout);
    if (!_manifest) return VersionCheckResult::Failed;
    const platform::ReleaseFile* updater = _manifest->file(platform::ReleaseRole::Updater);
    if (!updater) {
        platform::LogFormat("error %@", "the release manifest lists no updater");
        return VersionCheckResult::Failed;
    }
    _data = updater->version;
    return analyzeUpdateVersion();
}

// The installed version from the version record; "0.0.0.0" when the record is
// missing, damaged, not a dictionary, or has no usable "Version" text.
std::string UpdateChecker::localVersion() const {
    const std::optional<std::string> relative = Utility::pathVersionFileLocal();
    if (!relative) return kNoLocalVersion;
    // The setting begins with "/": it is appended to the home folder as it stands.
    const auto record = platform::ReadPropertyListDictionary(platform::HomeDirectory() + *relative);
    const auto version = record ? platform::StringForKey(*record, "Version") : std::nullopt;
    if (!version || version->empty()) return kNoLocalVersion;
    platform::LogFormat("UpdaterVersion - Local:%@", *version);
    return *version;
}

VersionCheckResult UpdateChecker::analyzeUpdateVersion() {
    _version.reset();
    if (!_data || _data->empty() || !IsValidUtf8(*_data)) return VersionCheckResult::Failed;
    _version = *_data;
    platform::LogFormat("UpdaterVersion - Server:%@", *_version);

    const std::string local = localVersion();
    // A version that cannot be compared is never offered, nor one that would
    // replace the running launcher with itself or an older one.
    if (!IsValidVersionString(_version)) return VersionCheckResult::Failed;
    if (!isNewerThanRunning()) return VersionCheckResult::UpToDate;
    if (!IsValidVersionString(local)) return VersionCheckResult::UpdateAvailable;
    return CompareVersionString(*_version, local) == 1 ? VersionCheckResult::UpdateAvailable
                                                       : VersionCheckResult::UpToDate;
}

bool UpdateChecker::isNewerThanRunning() const {
    const std::optional<std::string> running = Utility::bundleVersion();
    if (!running || !IsValidVersionString(running)) return true;
    if (CompareVersionString(*_version, *running) == 1) return true;
    platform::LogFormat("UpdaterVersion - Running:%@", *running);
    return false;
}

bool UpdateChecker::downloadStart() {
    // A new download takes the place of one still under way.
    if (const auto earlier = _transfer.lock()) earlier->cancel();
    _signed.reset();
    _dlFile.reset();
    _reportPending = true;
    _lifetime = std::make_shared<int>(0);

    const std::optional<std::string> updater = Utility::pathUpdater();
    const std::string url = updater ? platform::Format(*updater, _version.value_or("")) : std::string();
    _signed = SignedDownload::Prepare(requestFor(url), platform::ReleaseRole::Updater, _manifest);
    const auto transfer = _signed ? platform::UrlDownload::Start(_signed->request(), *this) : nullptr;
    _transfer = transfer;
    if (!transfer) {
        // Reported like the transfer's own events: from the loop, after this
        // returns. An image the manifest does not vouch for is an invalid one.
        const bool refused = !_signed;
        platform::RunLoop::Current()->post([this, refused, alive = std::weak_ptr<int>(_lifetime)] {
            if (alive.expired()) return;
            resultDownload(refused ? kDownloadImageInvalid : kDownloadTransferFailed, 0, std::nullopt);
            report(refused ? UpdateReport::PreparationFailed : UpdateReport::DownloadFailed);
        });
    }
    platform::Log("ダウンロードを開始します");
    return true;
}

void UpdateChecker::downloadDidReceiveResponse(platform::UrlDownload& download, const platform::UrlResponse& response) {
    _expectedLength = response.expectedContentLength;
    _receivedLength = 0;
    if (response.statusCode == kStatusOk) return;
    download.cancel();
    resultDownload(response.statusCode == kStatusNotFound ? kDownloadNotFound : kDownloadUnknownError, 0, std::nullopt);
    report(UpdateReport::DownloadFailed);
}

void UpdateChecker::downloadDecideDestination(platform::UrlDownload& download, const std::string& suggestedFilename) {
    try {
        if (!_signed || !_signed->chooseDestination(download, suggestedFilename)) {
            download.cancel();
            resultDownload(kDownloadTransferFailed, 0, std::nullopt);
            report(UpdateReport::DownloadFailed);
            return;
        }
        _dlFile = _signed->file();
    } catch (const std::exception& exception) {
        // Without a destination the transfer fails, and that failure is the report.
        platform::LogFormat("%@", exception.what());
    }
}

void UpdateChecker::downloadDidCreateDestination(platform::UrlDownload&, const std::string& path) {
    _dlFile = path;
    if (_signed) _signed->fileCreated(path);
}

void UpdateChecker::downloadDidReceiveData(platform::UrlDownload&, std::uint64_t length) {
    _receivedLength += length;
    if (_progressObserver) _progressObserver(_receivedLength, _expectedLength);
}

void UpdateChecker::downloadDidFinish(platform::UrlDownload&) {
    platform::Log("ダウンロードが完了しました");
    try {
        finishDownload();
    } catch (const std::exception& exception) {
        platform::LogFormat("%@", exception.what());
        report(UpdateReport::PreparationFailed);
    }
}

void UpdateChecker::finishDownload() {
    if (!_dlFile || !platform::FileExists(*_dlFile)) {
        resultDownload(kDownloadFileMissing, 0, std::nullopt);
        report(UpdateReport::DownloadFailed);
        return;
    }
    if (!_signed || !_signed->verify()) {
        resultDownload(kDownloadImageInvalid, 0, std::nullopt);
        report(UpdateReport::PreparationFailed);
        return;
    }
    std::optional<std::string> installer;
    // The installer is taken out of the file that was checked, whatever the
    // path names by now.
    if (UpdateApplication(*_dlFile, &installer, _signed->checkedFile()) != 0 || !installer) {
        resultDownload(kDownloadMountFailed, 0, std::nullopt);
        report(UpdateReport::PreparationFailed);
        return;
    }
    if (!LaunchApplicationWithArgs(*installer, std::vector<std::string>{"-updater"})) {
        resultDownload(kDownloadUnknownError, 0, std::nullopt);
        report(UpdateReport::PreparationFailed);
        return;
    }
    resultDownload(kDownloadInstallerStarted, 0, std::nullopt);
    report(UpdateReport::InstallerStarted);
}

void UpdateChecker::downloadDidFail(platform::UrlDownload&, const platform::UrlError& error) {
    platform::LogFormat("%ld:%@", error.code, error.description);
    resultDownload(kDownloadTransferFailed, error.code, error.description);
    report(UpdateReport::DownloadFailed);
}

void UpdateChecker::resultDownload(int code, long errorCode, const std::optional<std::string>& description) {
    _resultRemoteSupport = code;
    if (const auto line = FixedLineOf(code)) {
        platform::Log(*line);
    } else if (errorCode != 0 && description) {
        platform::LogFormat("%@", platform::Format("error:%d\n%@", errorCode, *description));
    }
}

void UpdateChecker::report(UpdateReport type) {
    if (!_reportPending) return;
    _reportPending = false;
    // By now the installer has been copied out of the image, or the download has
    // failed: either way the image is of no further use, nor the check that holds
    // it open.
    _signed.reset();
    _delegate.download(type);
}
