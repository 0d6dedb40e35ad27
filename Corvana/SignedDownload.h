#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Corvana/PackageSignatureCheck.h"
#include "platform/ReleaseManifest.h"
#include "platform/Url.h"

// One download of the launcher, from its request to the removal of what it
// wrote: the file goes into a fresh folder "<temporary folder>/<UUID>/<name>"
// that only this user may enter (so that nobody else can replace it between its
// signature check and its use), and is checked against the release manifest
// while it arrives (PackageSignatureCheck). Whatever this object made goes with
// it: the folder and everything in it. While it exists the folder is noted
// (DownloadFolders.h), so that it is removed too should the launcher end first.
//
// Its owner's UrlDownloadDelegate calls chooseDestination and fileCreated from
// the corresponding events; everything else runs on the owner's thread.
class SignedDownload {
public:
    // The download of the file that fileRequest fetches in that role; nothing,
    // after one log line, when it must not even start (PackageSignatureCheck::Prepare).
    static std::unique_ptr<SignedDownload> Prepare(const platform::UrlRequest& fileRequest, platform::ReleaseRole role,
                                                   const std::optional<platform::ReleaseManifest>& manifest);

    explicit SignedDownload(std::shared_ptr<PackageSignatureCheck> check);
    ~SignedDownload();
    SignedDownload(const SignedDownload&) = delete;
    SignedDownload& operator=(const SignedDownload&) = delete;

    // The request to start the transfer with.
    const platform::UrlRequest& request() const { return _check->request(); }
    // See PackageSignatureCheck::vouched.
    bool vouched() { return _check->vouched(); }

    // From downloadDecideDestination: makes the folder and gives the transfer its
    // file in it, the longest it may be and the check's observer. False when the
    // folder cannot be made: the caller ends the download.
    bool chooseDestination(platform::UrlDownload& download, const std::string& suggestedFilename);
    // From downloadDidCreateDestination.
    void fileCreated(const std::string& path);

    // The file, once chooseDestination has named it.
    const std::optional<std::string>& file() const { return _file; }
    // After the transfer has finished: see PackageSignatureCheck::verify. A file
    // that fails is removed with its folder at once.
    bool verify();
    // After a verify that answered true with keys: the checked file, open for
    // reading, as long as this object lives; nothing for a file that was not verified.
    std::optional<int> checkedFile() const;

private:
    void removeFolder();

    std::shared_ptr<PackageSignatureCheck> _check;
    std::optional<std::string> _folder;
    std::optional<std::string> _file;
};
