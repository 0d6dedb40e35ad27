#include "Corvana/PackageSignatureCheck.h"

#include <utility>

#include "Corvana/Utility.h"
#include "platform/Format.h"
#include "platform/Log.h"

namespace {

constexpr long kStatusOk = 200;

}  // namespace

PackageSignatureCheck::PackageSignatureCheck(platform::UrlRequest fileRequest)
    : _fileRequest(std::move(fileRequest)), _publicKey(Utility::packagePublicKey()) {}

void PackageSignatureCheck::fileCreated(const std::string& path) {
    if (hasKey()) _digest = platform::SignatureDigest::OpenFile(path);
}

platform::UrlDownload::DataObserver PackageSignatureCheck::Observer(
    const std::shared_ptr<PackageSignatureCheck>& check) {
    return [check](const char*, std::size_t length) { check->written(length); };
}

void PackageSignatureCheck::written(std::size_t length) {
    _written += length;
    if (_digest) _digest->fileGrew(_written);
}

bool PackageSignatureCheck::verify(const std::string& path) {
    if (!hasKey()) {
        platform::LogFormat("%@ was not verified: the setting \"PackagePublicKey\" is empty", _fileRequest.url);
        return true;
    }
    if (const auto reason = failureReason(path)) {
        platform::LogFormat("The signature check of %@ failed: %@", _fileRequest.url, *reason);
        return false;
    }
    return true;
}

std::optional<std::string> PackageSignatureCheck::failureReason(const std::string& path) {
    const auto key = platform::DecodeBase64Exactly<platform::kSignaturePublicKeyBytes>(*_publicKey);
    if (!key) return "the setting \"PackagePublicKey\" is not a public key";
    if (!_digest) return platform::Format("the downloaded file %@ could not be read", path);
    if (!_digest->isFileAt(path)) return platform::Format("%@ is no longer the file that was downloaded", path);
    platform::SignatureBytes signature{};
    if (auto reason = fetchSignature(&signature)) return reason;
    if (!_digest->verify(signature, *key)) return "the signature does not match the file";
    return std::nullopt;
}

std::optional<std::string> PackageSignatureCheck::fetchSignature(platform::SignatureBytes* signature) const {
    platform::UrlRequest request = _fileRequest;
    request.url += ".sig";
    const platform::UrlResult answer = platform::SendSynchronousRequest(request, kLongestSignatureFile);
    if (answer.error) {
        return platform::Format("the signature %@ could not be fetched (%ld: %@)", request.url, answer.error->code,
                                answer.error->description);
    }
    const long status = answer.response ? answer.response->statusCode : 0;
    if (status != kStatusOk) {
        return platform::Format("the signature %@ could not be fetched (HTTP status %ld)", request.url, status);
    }
    const auto bytes = platform::DecodeBase64Exactly<platform::kSignatureBytes>(answer.body);
    if (!bytes) return platform::Format("%@ holds no signature (one line of base64 of 64 bytes)", request.url);
    *signature = *bytes;
    return std::nullopt;
}
