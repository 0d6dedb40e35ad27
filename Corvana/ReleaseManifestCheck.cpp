/*
 * Fetches the release manifest, decides whether it may be used and keeps the highest accepted
 * serial on disk between runs. Both fetching functions get the address from ManifestUrl, send what
 * ManifestRequest builds and hand the answer to Verdict. AcceptedManifest does the checking, from
 * transport through signature and expiry to serial, and returns the reason of a refusal as text,
 * which Verdict turns into the single log line.
 */
#include "Corvana/ReleaseManifestCheck.h"

#include <ctime>
#include <memory>

#include <tl/expected.hpp>

#include "Corvana/Utility.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/UrlGatheredRequest.h"

namespace {

constexpr long kStatusOk = 200;
constexpr const char* kSerialKey = "HighestSerial";

using Refusal = tl::unexpected<std::string>;

// An absent setting and an empty one give the same answer, so callers have one case to handle.
std::optional<std::string> SerialRecordPath() {
    const std::optional<std::string> relative = Utility::pathReleaseManifestLocal();
    if (!relative || relative->empty()) return std::nullopt;
    // Like "VersionFileLocal", the setting begins with "/".
    return platform::HomeDirectory() + *relative;
}

// EINVAL when no record is set up.
platform::Status NoteSerial(std::uint64_t serial) {
    const auto path = SerialRecordPath();
    if (!path) return platform::Failure(std::errc::invalid_argument);
    // The preferences folder is normally the installer's to make.
    const std::string folder = platform::DeletingLastPathComponent(*path);
    // The parent is made before the folder, since both may be missing. Their results are dropped
    // because the status of the write below is the one the caller gets.
    const std::string parent = platform::DeletingLastPathComponent(folder);
    if (!platform::IsDirectory(parent)) (void)platform::CreateDirectory(parent);
    if (!platform::IsDirectory(folder)) (void)platform::CreateDirectory(folder);
    return platform::WritePropertyListAtomically(*path, platform::PlistDictionary{{kSerialKey, serial}});
}

std::string DateText(std::int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // The "?" remains when gmtime_r cannot express the time, for example when the year overflows.
    // A usual text such as "2031-05-04 10:20:30 UTC" takes 23 characters and the terminator.
    char text[32] = "?";
    if (gmtime_r(&time, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

platform::UrlRequest ManifestRequest(const std::string& url, double timeoutSeconds) {
    platform::UrlRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    // The time-out doubles as a deadline, so that a slow but steady answer cannot stretch the
    // fetch beyond it.
    request.deadlineSeconds = timeoutSeconds;
    request.maxBodyLength = platform::kLongestReleaseManifest;
    if (const auto userAgent = Utility::userAgent()) request.setHeader("User-Agent", *userAgent);
    return request;
}

tl::expected<std::string, std::string> SignedManifestBytes(platform::UrlResult answer) {
    if (answer.error) {
        return Refusal(
            platform::Format("it could not be fetched (%ld: %@)", answer.error->code, answer.error->description));
    }
    // An answer without a response counts as status 0 and is refused like every status other than
    // 200, even 204.
    const long status = answer.response ? answer.response->statusCode : 0;
    if (status != kStatusOk) return Refusal(platform::Format("it could not be fetched (HTTP status %ld)", status));
    return std::move(answer.body);
}

tl::expected<platform::ReleaseManifest, std::string> AcceptedManifest(const std::string& url, const PackageKeys& keys,
                                                                      platform::UrlResult answer) {
    const auto bytes = SignedManifestBytes(std::move(answer));
    if (!bytes) return Refusal(bytes.error());
    // The signature comes first: expiry and serial mean nothing until one of the keys has vouched
    // for the bytes they are read from.
    auto manifest = platform::ReadSignedReleaseManifest(*bytes, keys.keys);
    if (!manifest) return Refusal(manifest.error());
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The second of expiry itself is already too late: a manifest that expires at 1000 is refused
    // when the clock says 1000 and passes at 999.
    if (manifest->expiresUnixSeconds <= now) {
        return Refusal("it expired on " + DateText(manifest->expiresUnixSeconds));
    }
    const std::uint64_t highest = HighestAcceptedSerial();
    // An equal serial passes, so the same manifest can be fetched again on every run. With 7 on
    // record, 6 is refused, 7 is accepted without a write, and 8 is accepted and noted.
    if (manifest->serial < highest) {
        return Refusal(platform::Format("its serial %@ is lower than %@, the highest this user's launcher has accepted",
                                        std::to_string(manifest->serial), std::to_string(highest)));
    }
    if (manifest->serial > highest) {
        // Noted only now, after every check, so a refused manifest never raises the bar. A failed
        // write is logged and the manifest still accepted; the next run then compares with the old
        // record.
        if (const platform::Status noted = NoteSerial(manifest->serial); !noted) {
            platform::LogFormat("the serial %@ of the release manifest %@ could not be noted: %s",
                                std::to_string(manifest->serial), url, noted.error().message());
        }
    }
    return manifest;
}

std::optional<platform::ReleaseManifest> Verdict(const std::string& url, const PackageKeys& keys,
                                                 platform::UrlResult answer) {
    auto manifest = AcceptedManifest(url, keys, std::move(answer));
    if (!manifest) {
        platform::LogFormat("The release manifest %@ was refused: %@", url, manifest.error());
        return std::nullopt;
    }
    return std::move(*manifest);
}

// The manifest's address; nothing, after its log line, when it cannot be fetched at all.
std::optional<std::string> ManifestUrl() {
    const std::optional<std::string> url = Utility::pathReleaseManifest();
    if (!url || url->empty()) {
        platform::Log("The release manifest was refused: the setting \"ReleaseManifest\" is missing");
        return std::nullopt;
    }
    // Settled before any request is sent: without a record the highest serial would read as 0 and
    // no manifest could be too old.
    if (!SerialRecordPath()) {
        platform::LogFormat("The release manifest %@ was refused: %@", *url,
                            std::string("the setting \"ReleaseManifestLocal\" is missing"));
        return std::nullopt;
    }
    return url;
}

std::future<std::optional<platform::ReleaseManifest>> Answered(std::optional<platform::ReleaseManifest> manifest) {
    std::promise<std::optional<platform::ReleaseManifest>> answered;
    // The value is set before the promise goes out of scope, so the returned future is ready at
    // once and never reports a broken promise.
    answered.set_value(std::move(manifest));
    return answered.get_future();
}

}  // namespace

PackageKeys PackageKeys::FromSettings() {
    PackageKeys result;
    const std::optional<std::string> setting = Utility::packagePublicKey();
    if (!setting) return result;
    // A setting made up of separators alone, such as " , ", is Empty; anything else goes to the
    // decoder and ends as Present or Invalid.
    if (setting->find_first_not_of(" \t\r\n,") == std::string::npos) {
        result.state = State::Empty;
        return result;
    }
    const auto keys = platform::DecodePublicKeys(*setting);
    result.state = keys ? State::Present : State::Invalid;
    // The list stays empty in every state but Present.
    if (keys) result.keys = *keys;
    return result;
}

std::optional<std::string> PackageKeys::configurationError() const {
    switch (state) {
        case State::Empty: return "the setting \"PackagePublicKey\" is empty";
        case State::Invalid: return "the setting \"PackagePublicKey\" holds no public keys";
        case State::Absent:
        case State::Present: return std::nullopt;
    }
    return std::nullopt;
}

// A missing setting, an unreadable record, an absent key and a value that is no unsigned integer
// all give 0, below which no serial can lie.
std::uint64_t HighestAcceptedSerial() {
    const auto path = SerialRecordPath();
    if (!path) return 0;
    const auto record = platform::ReadPropertyListDictionary(*path);
    if (!record) return 0;
    const auto found = record->find(kSerialKey);
    if (found == record->end()) return 0;
    return found->second.asUnsignedInteger().value_or(0);
}

std::optional<platform::ReleaseManifest> FetchReleaseManifest(const PackageKeys& keys, double timeoutSeconds) {
    const std::optional<std::string> url = ManifestUrl();
    if (!url) return std::nullopt;
    return Verdict(*url, keys, platform::SendSynchronousRequest(ManifestRequest(*url, timeoutSeconds)));
}

std::future<std::optional<platform::ReleaseManifest>> StartFetchingReleaseManifest(const PackageKeys& keys,
                                                                                   double timeoutSeconds) {
    const std::optional<std::string> url = ManifestUrl();
    if (!url) return Answered(std::nullopt);
    // The request runs on a thread of its own already; the verdict needs none.
    auto answer = std::make_shared<std::future<platform::UrlResult>>(
        platform::SendAsynchronousRequest(ManifestRequest(*url, timeoutSeconds)));
    // Deferred means that Verdict, with its logging and its noting of the serial, runs on the
    // thread that first calls get or wait. A timed wait does not start it, and a future that is
    // dropped unasked gives no verdict. The keys and the address are copied because the caller's
    // may be gone by then; the shared pointer lets the const lambda call the non-const get.
    return std::async(std::launch::deferred, [url = *url, keys, answer] { return Verdict(url, keys, answer->get()); });
}
