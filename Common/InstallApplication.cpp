/*
 * Mounts a package image at a mount point of its own, copies the package's files into a staging
 * folder and puts that folder in the product's place. InstallApplication sets up what one call
 * needs, namely the lease, the image descriptor, the staging path and the mount point, then hands
 * control to an Installation. Its run method first fills description_ and paths_ from the image,
 * and the later steps work from these two. Items made for the call alone are noted in the lease,
 * so an early return needs no clean-up code of its own.
 */
#include "Common/InstallApplication.h"

#include "Common/InstallApplicationBackgroundRemoval.h"
#include "Common/InstallApplicationDescription.h"
#include "Common/InstallApplicationLease.h"
#include "Common/InstallApplicationOwner.h"
#include "Common/InstallApplicationProductFolder.h"
#include "Common/InstallApplicationRecords.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "Common/VersionString.h"
#include "platform/Bundle.h"
#include "platform/DesktopEntry.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/ReadableFile.h"

namespace {

constexpr const char* kPackageFilesFolder = "InstallFiles";

// One call's installation from an attached image.
class Installation {
public:
    // Holds the lease by reference and keeps the two output pointers, so all three must outlive
    // this object, and the pointers must not be null.
    Installation(bool trackVersion, std::string baseFolder, InstallationLease& lease, std::string stagingFolder,
                 std::optional<std::string>* applicationPath, std::optional<std::string>* conflictPath)
        : trackVersion_(trackVersion),
          baseFolder_(std::move(baseFolder)),
          lease_(lease),
          stagingFolder_(std::move(stagingFolder)),
          applicationPathOut_(applicationPath),
          conflictPathOut_(conflictPath) {}

    InstallResult run(const std::string& mountPoint);
    // Whether an earlier product folder was replaced: it waits under the lease.
    bool replacedAProduct() const { return replacedAProduct_; }

private:
    bool readDescription(const std::string& mountPoint);
    // For the steps that return an optional result, nothing means that run goes on and a value
    // ends the installation with that value.
    std::optional<InstallResult> testVersion() const;
    std::optional<InstallResult> prepareVendorFolder();
    std::optional<InstallResult> stagePackageFiles(const std::string& mountPoint) const;
    std::optional<InstallResult> putProductFolderInPlace(const std::string& owner);
    void touchInstalledItems() const;
    void makeDesktopLinks(const std::string& owner) const;

    // Sets the path together with the result, so that a step cannot report an obstacle without
    // naming it.
    InstallResult conflict(InstallResult result, const std::string& path) {
        *conflictPathOut_ = path;
        return result;
    }

    bool trackVersion_;
    std::string baseFolder_;
    InstallationLease& lease_;
    std::string stagingFolder_;
    // Stays set when a later step fails: the old folder is under the lease by then and still has
    // to be removed.
    bool replacedAProduct_ = false;
    std::optional<std::string>* applicationPathOut_;
    std::optional<std::string>* conflictPathOut_;
    // Holds only defaults until readDescription has succeeded, as does paths_.
    InstallDescription description_;
    InstallationPaths paths_;
};

// False both for a folder and for a path where nothing stands, so callers that need the folder
// must still create it.
bool ExistsAsNonFolder(const std::string& path) {
    bool isDirectory = false;
    return platform::FileExists(path, &isDirectory) && !isDirectory;
}

// The order protects the installed product: nothing is written before the version test, and the
// package is fully staged before the product folder is touched, so a failed copy leaves the old
// product as it was.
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
    // Looked up before the product folder is touched, because the records, the links and the
    // vendor folder below all need this user. Without an owner the installation stops with the old
    // product still in place.
    const std::optional<std::string> owner = InstallationOwner(baseFolder_);
    if (!owner) {
        TRACE("no owner for the installation into %@", baseFolder_);
        return InstallResult::Failed;
    }
    const std::string& user = *owner;
    if (auto stop = putProductFolderInPlace(user)) {
        return *stop;
    }
    // The new product is already in place here, and nothing in this method undoes that: a failure
    // ends with Failed and skips the links and the version record.
    if (!GiveToOwner(paths_.vendorFolder, user)) {
        return InstallResult::Failed;
    }
    touchInstalledItems();
    if (description_.createAlias) {
        makeDesktopLinks(user);
    }
    // Written last, so that a version is recorded only once the steps before it have gone through.
    // Later installations compare against this record in testVersion.
    if (trackVersion_) {
        WriteVersionRecord(paths_, description_, user, lease_);
    }
    return InstallResult::Installed;
}

// Stores the description before deriving the paths from it, so that the two match. When it returns
// false both members are unchanged. A value of the wrong type raises an exception, which passes
// through run to the handler in InstallApplication.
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
    // ReadInstallDescription accepts a description without a version or a version record name;
    // with version tracking both are needed. This test also guards the two dereferences further
    // down.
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
    // An installed version that is absent or not valid counts like a missing record, and the
    // installation goes on. The validity test must come first, because the comparison dereferences
    // the installed version.
    if (IsValidVersionString(installed) && CheckNewerVersionInstalled(*installed, *description_.version)) {
        TRACE("INSTALL_APPLICATION_ERROR_NEWER_VERSION_INSTALLED");
        return InstallResult::SameOrNewerInstalled;
    }
    return std::nullopt;
}

// Looks for obstacles before the costly copy. The vendor folder is created here when missing,
// while the product folder is only checked, since ReplaceProductFolder puts it in place later.
std::optional<InstallResult> Installation::prepareVendorFolder() {
    const std::string& vendor = paths_.vendorFolder;
    if (ExistsAsNonFolder(vendor)) {
        TRACE("VENDOR file exist %@", vendor);
        return conflict(InstallResult::FileInTheWay, vendor);
    }
    // An existing vendor folder is kept, as it may hold more than this product.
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
    // The path was noted in the lease before this call, so a half-filled staging folder goes with
    // the lease when a copy fails.
    if (!platform::CreateDirectory(stagingFolder_)) {
        TRACE("canot create temoporay VENDOR directory %s", stagingFolder_);
        return InstallResult::Failed;
    }
    const std::string packageFiles = platform::AppendPathComponent(mountPoint, kPackageFilesFolder);
    TRACE("%@", packageFiles);
    for (const std::string& name : platform::DirectoryContents(packageFiles).value_or(std::vector<std::string>{})) {
        TRACE("%@", name);
        // Each top-level entry keeps its name: "InstallFiles/App.app" on the volume becomes
        // "App.app" directly inside the staging folder, which itself later becomes the product
        // folder.
        if (!TakeOutOfVolume(platform::AppendPathComponent(packageFiles, name),
                             platform::AppendPathComponent(stagingFolder_, name))) {
            TRACE("canot create temoporay VENDOR directory %s", stagingFolder_);
            return InstallResult::Failed;
        }
    }
    return std::nullopt;
}

// The install record is in place before the product: whatever a kill leaves
// can be uninstalled.
std::optional<InstallResult> Installation::putProductFolderInPlace(const std::string& owner) {
    // Passed to ReplaceProductFolder so that the record is written as part of the replacement. It
    // captures locals by reference and must not be kept beyond that call.
    const auto writeInstallRecord = [&] {
        // The record about to be replaced is the only list of the links an
        // earlier installation made.
        if (description_.createAlias) RemoveLinksOfAnEarlierInstallation(paths_);
        WriteInstallRecord(paths_, description_, owner, lease_);
    };
    // Installed and Replaced both let run go on; they differ only in whether an old folder now
    // waits for removal. Failed leaves the switch and reaches the return at the end.
    switch (ReplaceProductFolder(stagingFolder_, paths_.productFolder, lease_, writeInstallRecord)) {
        case ProductFolderReplacement::Installed: return std::nullopt;
        case ProductFolderReplacement::Replaced: replacedAProduct_ = true; return std::nullopt;
        case ProductFolderReplacement::NotDeletable:
            return conflict(InstallResult::CannotReplace, paths_.productFolder);
        case ProductFolderReplacement::Failed: break;
    }
    return InstallResult::Failed;
}

void Installation::touchInstalledItems() const {
    touchFile(paths_.vendorFolder);
    touchFile(paths_.productFolder);
    touchFile(paths_.applicationPath);
    touchFile(paths_.uninstallerPath);
}

// The desktop entry that starts the application bundle at path.
platform::DesktopEntry LinkToApplication(const std::string& name, const std::string& path) {
    const platform::Bundle bundle(path);
    // The icon is optional: when the bundle has no such file, the entry gets an empty icon text
    // instead of a path to nothing.
    const std::string icon = platform::AppendPathComponent(bundle.resourcePath(), "AppIcon-256.png");
    // The last field is the bundle's name without its extension, so a path ending in
    // "Product/App.app" gives "App".
    return {name, bundle.executablePath(), platform::FileExists(icon) ? icon : std::string(),
            platform::DeletingPathExtension(platform::LastPathComponent(path))};
}

// Links are an extra: a failure here is at most logged and does not change the result of the
// installation. Both the application and the uninstaller get one.
void Installation::makeDesktopLinks(const std::string& user) const {
    MakeMissingFolders({paths_.desktopFolder}, user);
    // The first member of each pair refers to a string in paths_ and does not copy it; paths_ does
    // not change while the table is in use.
    const std::pair<const std::string&, platform::DesktopEntry> links[] = {
        {paths_.applicationLink, LinkToApplication(description_.applicationAliasName, paths_.applicationPath)},
        {paths_.uninstallerLink, LinkToApplication(description_.uninstallerAliasName, paths_.uninstallerPath)},
    };
    // Whatever stands at the link's path is removed first. The outcome is ignored, since usually
    // nothing is there and a real obstacle shows up in the write that follows.
    for (const auto& [link, entry] : links) {
        (void)platform::RemoveItem(link);
        if (const platform::Status written = platform::WriteDesktopEntry(link, entry); !written) {
            TRACE("cannot write the desktop link %@: %s", link, written.error().message());
        }
        GiveToOwner(link, user);
    }
    for (const std::string& path :
         {paths_.applicationLink, paths_.uninstallerLink, paths_.applicationPath, paths_.uninstallerPath}) {
        touchFile(path);
    }
}

}  // namespace

// Clears both outputs before the first step that can fail, so the caller does not read values left
// from an earlier call.
InstallResult InstallApplication(const std::string& sourceImagePath, bool trackVersion,
                                 std::optional<std::string>* applicationPath, std::optional<std::string>* conflictPath,
                                 const std::optional<std::string>& baseFolder, std::optional<int> sourceDescriptor) {
    *applicationPath = std::nullopt;
    *conflictPath = std::nullopt;
    std::string base = baseFolder.value_or(platform::HomeDirectory());
    const std::string temporary = platform::TemporaryDirectory();
    // Ties the call's items together. For a uuid U the lock file is "Install_U.lock", the staging
    // folder "U" and the mount point "Archive_U". The last path component must contain U, because
    // a later clean-up ignores noted paths without it.
    const std::string uuid = GenerateUUID();

    // Every temporary item is noted in the lease before it is made; the lease
    // removes them on every way out, the volume first.
    std::optional<InstallationLease> lease = InstallationLease::Take(temporary, uuid);
    if (!lease) {
        TRACE("cannot lock the temporary items of the installation in %@", temporary);
        return InstallResult::Failed;
    }
    RemoveLeftoversOfEndedInstallations(temporary);
    // The attach reads the image through this descriptor: what it reads is the
    // file opened here (or checked through the caller's descriptor), whatever
    // the path names by then, and nothing is copied for it.
    const platform::Expected<platform::ReadableFile> image = sourceDescriptor
                                                                 ? platform::ReadableFile::Borrow(*sourceDescriptor)
                                                                 : platform::ReadableFile::Open(sourceImagePath);
    if (!image) {
        return InstallResult::Failed;
    }
    // Only the path is noted here; stagePackageFiles creates the folder. It is noted ahead of the
    // volume, and since the lease works backwards, the volume is detached before the staging
    // folder is removed.
    const std::string staging = lease->note(LeasedItemKind::Item, platform::AppendPathComponent(temporary, uuid));
    // Refers to the lease, which is declared earlier and therefore destroyed later.
    Installation installation(trackVersion, std::move(base), *lease, staging, applicationPath, conflictPath);
    InstallResult result = InstallResult::Failed;
    try {
        const std::optional<std::string> volumes = VolumesFolder();
        const std::optional<std::string> mountPoint =
            volumes ? std::optional(lease->note(LeasedItemKind::Volume,
                                                platform::AppendPathComponent(*volumes, "Archive_" + uuid)))
                    : std::nullopt;
        // The mount point is already noted, so an attach that fails halfway is still detached when
        // the lease ends.
        if (!mountPoint || !MountOpenDiskImage(image->descriptor(), *mountPoint)) {
            TRACE("DMGマウント失敗");
            return InstallResult::Failed;
        }
        result = installation.run(*mountPoint);
    } catch (const platform::Exception& exception) {
        // Reached, for example, when a value in the description has the wrong type.
        TRACE("exception:\n name: %@\nreason: %@", exception.name(), exception.reason());
        result = InstallResult::Failed;
    }
    // Nobody waits for the removal of a replaced product, nor for the rest of
    // the clean-up that goes with it.
    if (installation.replacedAProduct()) {
        // Asked of the object and not of the result, because a product may have been replaced
        // before a later step failed. The move leaves the local lease empty, so its destructor
        // does nothing.
        EndInBackground(std::move(*lease));
    }
    // If no product was replaced, the lease is still held here and its destructor cleans up before
    // the caller gets control back.
    return result;
}
