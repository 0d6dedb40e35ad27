/*
 * Binds a private folder and the signature check to the life of one download. chooseDestination
 * makes the folder and attaches the check to the transfer, fileCreated passes on the path really
 * used, and verify judges the file there. _folder is set only while this object has a folder to
 * remove, which makes removeFolder harmless to repeat.
 */
#include "Corvana/SignedDownload.h"

#include "Corvana/DownloadFolders.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

std::unique_ptr<SignedDownload> SignedDownload::Prepare(const platform::UrlRequest& fileRequest,
                                                        platform::ReleaseRole role,
                                                        const std::optional<platform::ReleaseManifest>& manifest) {
    auto check = PackageSignatureCheck::Prepare(fileRequest, role, manifest);
    return check ? std::make_unique<SignedDownload>(std::move(check)) : nullptr;
}

SignedDownload::SignedDownload(std::shared_ptr<PackageSignatureCheck> check) : _check(std::move(check)) {}

SignedDownload::~SignedDownload() { removeFolder(); }

bool SignedDownload::chooseDestination(platform::UrlDownload& download, const std::string& suggestedFilename) {
    // A repeated call gives up the earlier folder first; otherwise its path would be overwritten
    // and the folder left behind.
    removeFolder();
    const std::string folder =
        platform::AppendPathComponent(platform::TemporaryDirectory(), platform::GenerateUuidString());
    // A fresh folder: one that exists already is a failure, not a place to reuse.
    if (!platform::CreatePrivateDirectory(folder)) return false;
    // Set only after creation succeeded, so that removeFolder never deletes a folder this object
    // did not make.
    _folder = folder;
    NoteDownloadFolder(folder);
    _file = platform::AppendPathComponent(folder, suggestedFilename);
    download.setDestination(*_file, true);
    download.limitBodyLength(_check->longestFile());
    download.observeData(PackageSignatureCheck::Observer(_check));
    return true;
}

void SignedDownload::fileCreated(const std::string& path) {
    _file = path;
    _check->fileCreated(path);
}

bool SignedDownload::verify() {
    if (_check->verify(_file.value_or(""))) return true;
    removeFolder();
    return false;
}

std::optional<int> SignedDownload::checkedFile() const {
    const int descriptor = _check->checkedDescriptor();
    // 0 is a valid descriptor; only a negative number means none.
    return descriptor >= 0 ? std::optional(descriptor) : std::nullopt;
}

void SignedDownload::removeFolder() {
    if (!_folder) return;
    (void)platform::RemoveItem(*_folder);
    // Forgotten after the removal, so that a launcher ending in between still leaves the note.
    ForgetDownloadFolder(*_folder);
    _folder.reset();
}
