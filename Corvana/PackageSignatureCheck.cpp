/*
 * Ties one download to its entry in the signed release manifest and decides whether the file may
 * be used. Prepare() builds the check, with the entry at hand or with the manifest still being
 * fetched; vouched() settles the latter and has to be asked before the file is written. During the
 * transfer fileCreated() opens the file and written() tells the digest how far it has grown.
 * verify() comes last and, if everything matches, lets checkedDescriptor() give out the very file
 * that was hashed. Without keys no digest is opened and verify() answers true.
 */
#include "Corvana/PackageSignatureCheck.h"

#include <utility>

#include "platform/FileMetadata.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// The file name an address ends in, without a query or fragment.
std::string LastComponentOf(const std::string& url) {
    // The query goes first, as a slash inside it would otherwise be taken for the last one of the
    // path: "pkg/client.zip?from=a/b" gives "client.zip".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LogFailure(const std::string& url, const std::string& reason) {
    platform::LogFormat("The signature check of %@ failed: %@", url, reason);
}

// The entry of the manifest for the file that url fetches in that role;
// nothing, after one log line, when the manifest lists another file or none.
std::optional<platform::ReleaseFile> ListedEntry(const platform::ReleaseManifest& manifest, platform::ReleaseRole role,
                                                 const std::string& url) {
    const platform::ReleaseFile* entry = manifest.file(role);
    const std::string name = LastComponentOf(url);
    if (!entry || entry->name != name) {
        LogFailure(url, platform::Format("the release manifest lists %@ as the %@",
                                         entry ? "\"" + entry->name + "\"" : std::string("no file"),
                                         std::string(platform::NameOf(role))));
        return std::nullopt;
    }
    return *entry;
}

}  // namespace

std::shared_ptr<PackageSignatureCheck> PackageSignatureCheck::Prepare(
    const platform::UrlRequest& fileRequest, platform::ReleaseRole role,
    const std::optional<platform::ReleaseManifest>& manifest) {
    PackageKeys keys = PackageKeys::FromSettings();
    if (const auto error = keys.configurationError()) {
        platform::LogFormat("%@ was not downloaded: %@", fileRequest.url, *error);
        return nullptr;
    }
    if (keys.state == PackageKeys::State::Absent) {
        return std::make_shared<PackageSignatureCheck>(fileRequest, std::move(keys), std::nullopt);
    }
    if (manifest) {
        auto entry = ListedEntry(*manifest, role, fileRequest.url);
        if (!entry) return nullptr;
        return std::make_shared<PackageSignatureCheck>(fileRequest, std::move(keys), std::move(entry));
    }
    // The manifest's request goes out first and the file's follows at once (over
    // HTTP/2 beside it, over HTTP/1.1 right behind it on the same connection),
    // without waiting for the manifest to arrive; no byte of the file is written
    // before the manifest has vouched for it.
    auto check = std::make_shared<PackageSignatureCheck>(fileRequest, std::move(keys), std::nullopt);
    check->_role = role;
    // The constructor sets _vouched to true, which fits only a case already decided; emptied, it
    // makes vouched() wait for the manifest.
    check->_vouched.reset();
    check->_pendingManifest = StartFetchingReleaseManifest(check->_keys, fileRequest.timeoutSeconds);
    return check;
}

PackageSignatureCheck::PackageSignatureCheck(platform::UrlRequest fileRequest, PackageKeys keys,
                                             std::optional<platform::ReleaseFile> entry)
    : _fileRequest(std::move(fileRequest)), _keys(std::move(keys)), _vouched(true), _entry(std::move(entry)) {
    _fileRequest.maxBodyLength = longestFile();
}

PackageSignatureCheck::~PackageSignatureCheck() {
    // Once vouched() has taken the result the future is no longer valid, and waiting on it would
    // be undefined.
    if (_pendingManifest.valid()) _pendingManifest.wait();
}

bool PackageSignatureCheck::vouched() {
    if (_vouched) return *_vouched;
    // get() can be called only once, so the verdict is kept in _vouched and later calls return it
    // without touching the future.
    const std::optional<platform::ReleaseManifest> manifest = _pendingManifest.get();
    if (!manifest) {
        LogFailure(_fileRequest.url, "no release manifest was accepted");
    } else {
        _entry = ListedEntry(*manifest, _role, _fileRequest.url);
    }
    _vouched = _entry.has_value();
    return *_vouched;
}

std::uint64_t PackageSignatureCheck::longestFile() const { return _entry ? _entry->length : kLongestUnlistedFile; }

void PackageSignatureCheck::fileCreated(const std::string& path) {
    if (!hasKeys()) return;
    auto digest = platform::SignatureDigest::OpenFile(path);
    if (digest) {
        _digest = std::move(*digest);
    } else {
        // Kept for failureReason(), which reports it when there is no digest.
        _openError = digest.error();
    }
}

platform::UrlDownload::DataObserver PackageSignatureCheck::Observer(
    const std::shared_ptr<PackageSignatureCheck>& check) {
    // The bytes passed in are ignored: only their count matters, because the digest reads the file
    // itself.
    return [check](const char*, std::size_t length) { check->written(length); };
}

void PackageSignatureCheck::written(std::size_t length) {
    // fileGrew() takes the total, not the piece: pieces of 4096 and 1000 bytes report 4096 and
    // then 5096.
    _written += length;
    if (_digest) _digest->fileGrew(_written);
}

bool PackageSignatureCheck::verify(const std::string& path) {
    if (!hasKeys()) {
        platform::LogFormat("%@ was not verified: the setting \"PackagePublicKey\" is absent", _fileRequest.url);
        // _verified stays false here, so checkedDescriptor() answers -1 although the file may be
        // used.
        return true;
    }
    if (const auto reason = failureReason(path)) {
        LogFailure(_fileRequest.url, *reason);
        return false;
    }
    _verified = true;
    return true;
}

int PackageSignatureCheck::checkedDescriptor() const { return _verified && _digest ? _digest->descriptor() : -1; }

std::optional<std::string> PackageSignatureCheck::failureReason(const std::string& path) {
    if (!_entry) return "the release manifest lists no such file";
    if (!_digest) return platform::Format("the downloaded file %@ could not be read: %s", path, _openError.message());
    // Has to come before the signature test, which needs the whole file hashed.
    if (const platform::Status complete = _digest->fileComplete(); !complete) {
        return platform::Format("the downloaded file %@ could not be read: %s", path, complete.error().message());
    }
    const platform::Expected<platform::ItemMetadata> status = platform::ReadMetadataOfDescriptor(_digest->descriptor());
    const off_t size = status ? status->size : 0;
    // The size is read through the open descriptor, not from path, so it belongs to the file that
    // was hashed. The match must be exact: 5000 bytes against a listed 5096 fail here, before any
    // signature is tried.
    if (!status || static_cast<std::uint64_t>(size) != _entry->length) {
        return platform::Format("the file is %@ bytes long, the release manifest says %@", std::to_string(size),
                                std::to_string(_entry->length));
    }
    if (_entry->signatures.empty()) return "the release manifest holds no signature of the file";
    if (!_digest->verifyAny(_entry->signatures, _keys.keys)) return "the signature does not match the file";
    return std::nullopt;
}
