#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "Corvana/ReleaseManifestCheck.h"
#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"
#include "platform/UrlDownload.h"

// The check of one file downloaded in a role of the feed (the updater image, the
// client package) against its entry in the feed's signed release manifest: its
// name, its length and its signatures, with the keys of the setting
// "PackagePublicKey".
//
// The file is hashed while it is being written: the check opens it as soon as
// the transfer has created it and reads each finished piece through that
// descriptor, on worker threads, while the rest arrives (Observer goes to the
// transfer). What is checked is that file; whoever uses it afterwards takes it
// through checkedDescriptor(), never through its path. Without the setting the
// file is let through unverified, as before there were keys.
class PackageSignatureCheck {
public:
    // An image that no manifest lists is still refused beyond this length.
    static constexpr std::uint64_t kLongestUnlistedFile = 1ull << 30;

    // The check for the file that fileRequest fetches in that role; nothing,
    // after one log line, when the file must not even be downloaded: the keys are
    // set but empty or damaged, or the manifest given lists another file (or
    // none) in that role. manifest: one the caller has just accepted; without
    // one the manifest is fetched now, on a thread of its own, while the file's
    // transfer starts: vouched() tells its verdict.
    static std::shared_ptr<PackageSignatureCheck> Prepare(const platform::UrlRequest& fileRequest,
                                                          platform::ReleaseRole role,
                                                          const std::optional<platform::ReleaseManifest>& manifest);

    PackageSignatureCheck(platform::UrlRequest fileRequest, PackageKeys keys,
                          std::optional<platform::ReleaseFile> entry);
    // Waits for a manifest still on its way.
    ~PackageSignatureCheck();
    PackageSignatureCheck(const PackageSignatureCheck&) = delete;
    PackageSignatureCheck& operator=(const PackageSignatureCheck&) = delete;

    // The request to download with: no longer than the entry says the file is
    // (while the manifest is on its way, than kLongestUnlistedFile).
    const platform::UrlRequest& request() const { return _fileRequest; }
    // Whether the file may be used at all, once the manifest is in (waits for
    // it): true without keys, or when the manifest was accepted and lists this
    // file in its role; false after the same log lines as Prepare's. To be
    // asked before anything of the file is written.
    bool vouched();
    // The longest the file may be: the entry's length, else kLongestUnlistedFile.
    std::uint64_t longestFile() const;

    // From downloadDidCreateDestination: the file that the transfer writes.
    void fileCreated(const std::string& path);
    // For UrlDownload::observeData. Keeps this check alive as long as it is used.
    static platform::UrlDownload::DataObserver Observer(const std::shared_ptr<PackageSignatureCheck>& check);

    // After the transfer has finished: checks the file at path against the entry.
    // True when the file may be used: it matches, or no key is set. Logs one
    // line: that the file was not verified, or which file failed and why.
    bool verify(const std::string& path);
    // After a verify that answered true with keys: the checked file, open for
    // reading, which stays this object's; -1 for a file that was not verified.
    int checkedDescriptor() const;

private:
    bool hasKeys() const { return _keys.state == PackageKeys::State::Present; }
    void written(std::size_t length);
    std::optional<std::string> failureReason(const std::string& path);

    platform::UrlRequest _fileRequest;
    const PackageKeys _keys;
    platform::ReleaseRole _role = platform::ReleaseRole::ClientPackage;
    // The manifest on its way, until vouched() takes it.
    std::future<std::optional<platform::ReleaseManifest>> _pendingManifest;
    std::optional<bool> _vouched;
    std::optional<platform::ReleaseFile> _entry;
    // Made on the thread that serves the transfer's events, before any data is
    // written; then fed on the transfer thread, and read once it has ended.
    std::unique_ptr<platform::SignatureDigest> _digest;
    std::error_code _openError = std::make_error_code(std::errc::no_such_file_or_directory);  // when there is none
    std::uint64_t _written = 0;
    bool _verified = false;
};
