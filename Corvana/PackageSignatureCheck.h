#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Signature.h"
#include "platform/Url.h"

// The check of one downloaded file against its detached signature, published at
// the file's URL + ".sig" (base64 of an Ed25519ph signature, one line), with the
// public key of the setting "PackagePublicKey".
//
// The file is hashed while it is being written: the check opens it as soon as
// the transfer has created it and reads each finished piece through that
// descriptor, on worker threads, while the rest arrives (Observer goes to the
// transfer). What is checked is that file, and only if the path still names it
// afterwards. Without a key in the settings the file is let through unverified.
class PackageSignatureCheck {
public:
    // Longer signature files are refused unread: one line of base64 is 89 bytes.
    static constexpr std::size_t kLongestSignatureFile = 1024;

    // The check for a download made with this request, with the key the settings
    // hold now.
    explicit PackageSignatureCheck(platform::UrlRequest fileRequest);
    PackageSignatureCheck(const PackageSignatureCheck&) = delete;
    PackageSignatureCheck& operator=(const PackageSignatureCheck&) = delete;

    // From downloadDidCreateDestination: the file that the transfer writes.
    void fileCreated(const std::string& path);
    // For UrlDownload::observeData. Keeps this check alive as long as it is used.
    static platform::UrlDownload::DataObserver Observer(const std::shared_ptr<PackageSignatureCheck>& check);

    // After the transfer has finished, on the thread that saw it finish: fetches
    // the signature (same "User-Agent", same time-out) and checks the file at
    // path. True when the file may be used: signed with the key, or no key is set.
    // Logs one line: that the file was not verified, or which file failed and why.
    bool verify(const std::string& path);

private:
    bool hasKey() const { return _publicKey && !_publicKey->empty(); }
    void written(std::size_t length);
    std::optional<std::string> failureReason(const std::string& path);
    std::optional<std::string> fetchSignature(platform::SignatureBytes* signature) const;

    const platform::UrlRequest _fileRequest;
    const std::optional<std::string> _publicKey;  // nothing or empty: not verified
    // Made on the thread that serves the transfer's events, before any data is
    // written; then fed on the transfer thread, and read once it has ended.
    std::unique_ptr<platform::SignatureDigest> _digest;
    std::uint64_t _written = 0;
};
