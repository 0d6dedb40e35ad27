#include "Common/UpdateApplication.h"

#include "Common/InstallApplicationLease.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/Exception.h"
#include "platform/FileClone.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

namespace {

constexpr const char* kInstallerName = "SetupCorvana.app";

// The working folder holds a program that is started later, so in a shared
// temporary folder nobody else may be able to change it: it must be a real
// folder (not a link) of this user that no one else can write to. A missing
// one is made for this user alone.
bool PrepareWorkingFolder(const std::string& path) {
    return platform::MakePrivateFolder(path, platform::OthersMay::ReadAndSearch).has_value();
}

// The copy is made whole under a name of the lease beside its place, then put
// in the place of an earlier one: a kill leaves no half copy under the
// installer's name, and the lease removes the rest.
bool CopyInstallerOut(const std::string& mountPoint, const std::string& installerCopy, InstallationLease& lease) {
    const std::string workingFolder = platform::DeletingLastPathComponent(installerCopy);
    if (!PrepareWorkingFolder(workingFolder)) {
        return false;
    }
    const std::string workingCopy = lease.note(
        LeasedItemKind::Item,
        platform::AppendPathComponent(workingFolder, platform::Format(".%@.%@", kInstallerName, lease.uuid())));
    if (!TakeOutOfVolume(platform::AppendPathComponent(mountPoint, kInstallerName), workingCopy)) {
        return false;
    }
    if (platform::ItemExists(installerCopy) && !platform::RemoveItem(installerCopy)) {
        return false;
    }
    return platform::MoveItem(workingCopy, installerCopy).has_value();
}

}  // namespace

int UpdateApplication(const std::string& imagePath, std::optional<std::string>* installerPath,
                      std::optional<int> imageDescriptor) {
    const std::string temporary = platform::TemporaryDirectory();
    const std::string uuid = GenerateUUID();
    // Leased like an installation's temporary items: noted before they are
    // made, removed on every way out (the volume before the copy), and by the
    // next installation or hand-off when this one is killed.
    std::optional<InstallationLease> lease = InstallationLease::Take(temporary, uuid);
    if (!lease) {
        TRACE("cannot lock the temporary items of the update in %@", temporary);
        return 1;
    }
    RemoveLeftoversOfEndedInstallations(temporary);
    const std::string privateCopy = lease->note(LeasedItemKind::Item, temporary + platform::Format("/Setup_%@.dmg", uuid));
    // A failed copy shows as a failed attach. The copy is made from the checked
    // file's descriptor where there is one, so what is attached is what was checked.
    if (imageDescriptor) {
        (void)platform::CloneOpenFile(*imageDescriptor, privateCopy);
    } else {
        (void)platform::CloneItem(imagePath, privateCopy);
    }
    try {
        const std::optional<std::string> volumes = VolumesFolder();
        if (!volumes) {
            return 1;
        }
        const std::string mountPoint =
            lease->note(LeasedItemKind::Volume, platform::AppendPathComponent(*volumes, "Setup_" + uuid));
        if (!MountDiskImage(privateCopy, mountPoint)) {
            return 1;
        }
        const std::string installerCopy = platform::AppendPathComponent(temporary + "Corvana/", kInstallerName);
        *installerPath = installerCopy;
        return CopyInstallerOut(mountPoint, installerCopy, *lease) ? 0 : 1;
    } catch (const platform::Exception&) {
        return 1;
    }
}
