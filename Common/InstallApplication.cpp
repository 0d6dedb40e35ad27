#include "Common/InstallApplication.h"

#include "Common/InstallApplicationDescription.h"
#include "Common/InstallApplicationOwner.h"
#include "Common/InstallApplicationProductFolder.h"
#include "Common/InstallApplicationRecords.h"
#include "Common/InstallApplicationTemporaryItems.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "Common/VersionString.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace {

constexpr const char* kPackageFilesFolder = "InstallFiles";

// One call's installation from an attached image.
class Installation {
public:
    Installation(bool trackVersion, std::string baseFolder, std::string stagingFolder,
                 std::optional<std::string>* applicationPath, std::optional<std::string>* conflictPath)
        : trackVersion_(trackVersion),
          baseFolder_(std::move(baseFolder)),
          stagingFolder_(std::move(stagingFolder)),
          applicationPathOut_(applicationPath),
          conflictPathOut_(conflictPath) {}

    InstallResult run(const std::string& mountPoint);

private:
    bool readDescription(const std::string& mountPoint);
    std::optional<InstallResult> testVersion() const;
    std::optional<InstallResult> prepareVendorFolder();
    std::optional<InstallResult> stagePackageFiles(const std::string& mountPoint) const;
    std::optional<InstallResult> putProductFolderInPlace();
    void touchInstalledItems() const;
    void makeDesktopLinks(const std::string& owner) const;
    void writeRecords(const std::string& owner) const;

    InstallResult conflict(InstallResult result, const std::string& path) {
        *conflictPathOut_ = path;
        return result;
    }

    bool trackVersion_;
    std::string baseFolder_;
    std::string stagingFolder_;
    std::optional<std::string>* applicationPathOut_;
    std::optional<std::string>* conflictPathOut_;
    InstallDescription description_;
    InstallationPaths paths_;
};

bool ExistsAsNonFolder(const std::string& path) {
    bool isDirectory = false;
    return platform::FileExists(path, &isDirectory) && !isDirectory;
}

InstallResult Installation::run(const std::string& mountPoint) {
    if (!readDescription(mountPoint)) {
        return InstallResult::Failed;
    }
    if (trackVersion_) {
        if (auto stop = testVersion()) {
            return *stop;
        }
    }
    *applicationPathOut_ = paths_.applicationPath;
    if (auto stop = prepareVendorFolder()) {
        return *stop;
    }
    if (auto stop = stagePackageFiles(mountPoint)) {
        return *stop;
    }
    if (auto stop = putProductFolderInPlace()) {
        return *stop;
    }
    const std::optional<std::string> owner = InstallationOwner(baseFolder_);
    if (!owner) {
        TRACE("no owner for the installation into %@", baseFolder_);
        return InstallResult::Failed;
    }
    const std::string& user = *owner;
    if (!GiveToOwner(paths_.vendorFolder, user)) {
        return InstallResult::Failed;
    }
    touchInstalledItems();
    if (description_.createAlias) {
        makeDesktopLinks(user);
    }
    writeRecords(user);
    return InstallResult::Installed;
}

bool Installation::readDescription(const std::string& mountPoint) {
    const auto settings =
        platform::ReadPropertyListDictionary(platform::AppendPathComponent(mountPoint, "install_settings.plist"));
    if (!settings) {
        TRACE("install_settings.plist error");
        return false;
    }
    auto description = ReadInstallDescription(*settings);
    if (!description) {
        return false;
    }
    description_ = std::move(*description);
    paths_ = MakeInstallationPaths(baseFolder_, description_);
    return true;
}

std::optional<InstallResult> Installation::testVersion() const {
    if (!description_.version || !paths_.versionRecord || !IsValidVersionString(description_.version)) {
        TRACE("Invalid Version string");
        return InstallResult::Failed;
    }
    // A missing or damaged version record does not stop the installation.
    const auto record = platform::ReadPropertyListDictionary(*paths_.versionRecord);
    if (!record) {
        return std::nullopt;
    }
    const auto installed = platform::StringForKey(*record, "Version");
    if (IsValidVersionString(installed) && CheckNewerVersionInstalled(*installed, *description_.version)) {
        TRACE("INSTALL_APPLICATION_ERROR_NEWER_VERSION_INSTALLED");
        return InstallResult::SameOrNewerInstalled;
    }
    return std::nullopt;
}

std::optional<InstallResult> Installation::prepareVendorFolder() {
    const std::string& vendor = paths_.vendorFolder;
    if (ExistsAsNonFolder(vendor)) {
        TRACE("VENDOR file exist %@", vendor);
        return conflict(InstallResult::FileInTheWay, vendor);
    }
    if (!platform::FileExists(vendor) && !platform::CreateDirectory(vendor)) {
        TRACE("canot create VENDOR directory %s", vendor);
        return InstallResult::Failed;
    }
    if (ExistsAsNonFolder(paths_.productFolder)) {
        TRACE("PRODUCT file exist %@", paths_.productFolder);
        return conflict(InstallResult::FileInTheWay, paths_.productFolder);
    }
    return std::nullopt;
}

std::optional<InstallResult> Installation::stagePackageFiles(const std::string& mountPoint) const {
    if (!platform::CreateDirectory(stagingFolder_)) {
        TRACE("canot create temoporay VENDOR directory %s", stagingFolder_);
        return InstallResult::Failed;
    }
    const std::string packageFiles = platform::AppendPathComponent(mountPoint, kPackageFilesFolder);
    TRACE("%@", packageFiles);
    for (const std::string& name : platform::DirectoryContents(packageFiles).value_or(std::vector<std::string>{})) {
        TRACE("%@", name);
        if (!CopyOutOfVolume(platform::AppendPathComponent(packageFiles, name),
                             platform::AppendPathComponent(stagingFolder_, name))) {
            TRACE("canot create temoporay VENDOR directory %s", stagingFolder_);
            return InstallResult::Failed;
        }
    }
    return std::nullopt;
}

std::optional<InstallResult> Installation::putProductFolderInPlace() {
    switch (ReplaceProductFolder(stagingFolder_, paths_.productFolder)) {
        case ProductFolderReplacement::Replaced:
            return std::nullopt;
        case ProductFolderReplacement::NotDeletable:
            return conflict(InstallResult::CannotReplace, paths_.productFolder);
        case ProductFolderReplacement::Failed:
            break;
    }
    return InstallResult::Failed;
}

void Installation::touchInstalledItems() const {
    touchFile(paths_.vendorFolder);
    touchFile(paths_.productFolder);
    touchFile(paths_.applicationPath);
    touchFile(paths_.uninstallerPath);
}

void Installation::makeDesktopLinks(const std::string& user) const {
    MakeMissingFolders({paths_.desktopFolder}, user);
    const std::pair<const std::string&, const std::string&> links[] = {
        {paths_.applicationLink, paths_.applicationPath},
        {paths_.uninstallerLink, paths_.uninstallerPath},
    };
    for (const auto& [link, target] : links) {
        platform::RemoveItem(link);
        platform::CreateSymbolicLink(link, target);
        GiveToOwner(link, user);
    }
    for (const std::string& path : {paths_.applicationLink, paths_.uninstallerLink, paths_.applicationPath,
                                    paths_.uninstallerPath}) {
        touchFile(path);
    }
}

void Installation::writeRecords(const std::string& user) const {
    PreparePreferencesFolder(paths_, user);
    if (trackVersion_) {
        WriteVersionRecord(*paths_.versionRecord, *description_.version, user);
    }
    UpdateInstallRecord(paths_, description_, user);
}

}  // namespace

InstallResult InstallApplication(const std::string& sourceImagePath, bool trackVersion,
                                 std::optional<std::string>* applicationPath,
                                 std::optional<std::string>* conflictPath,
                                 const std::optional<std::string>& baseFolder) {
    *applicationPath = std::nullopt;
    *conflictPath = std::nullopt;
    std::string base = baseFolder.value_or(platform::HomeDirectory());
    const std::string temporary = platform::TemporaryDirectory();
    const std::string uuid = GenerateUUID();

    // The guards are made in the reverse order of the clean-up: detach, then the
    // staging folder, then the private copy (also a partial one).
    RemovalOnExit privateCopy(temporary + platform::Format("/Arcive_%@.dmg", uuid));
    if (!platform::CopyItem(sourceImagePath, privateCopy.path())) {
        return InstallResult::Failed;
    }
    RemovalOnExit staging(platform::AppendPathComponent(temporary, uuid));
    DiskImageAttachment image("Archive_", uuid);
    try {
        if (!image.attach(privateCopy.path())) {
            TRACE("DMGマウント失敗");
            return InstallResult::Failed;
        }
        Installation installation(trackVersion, std::move(base), staging.path(), applicationPath, conflictPath);
        return installation.run(image.mountPoint());
    } catch (const platform::Exception& exception) {
        TRACE("exception:\n name: %@\nreason: %@", exception.name(), exception.reason());
        return InstallResult::Failed;
    }
}
