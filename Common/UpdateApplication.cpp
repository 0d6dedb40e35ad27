#include "Common/UpdateApplication.h"

#include "Common/InstallApplicationTemporaryItems.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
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

bool CopyInstallerOut(const std::string& mountPoint, const std::string& installerCopy) {
    const std::string workingFolder = platform::DeletingLastPathComponent(installerCopy);
    if (!PrepareWorkingFolder(workingFolder)) {
        return false;
    }
    if (platform::ItemExists(installerCopy) && !platform::RemoveItem(installerCopy)) {
        return false;
    }
    return TakeOutOfVolume(platform::AppendPathComponent(mountPoint, kInstallerName), installerCopy);
}

}  // namespace

int UpdateApplication(const std::string& imagePath, std::optional<std::string>* installerPath,
                      std::optional<int> imageDescriptor) {
    const std::string temporary = platform::TemporaryDirectory();
    const std::string uuid = GenerateUUID();
    // Made in the reverse order of the clean-up: detach first, then the copy.
    RemovalOnExit privateCopy(temporary + platform::Format("/Setup_%@.dmg", uuid));
    // A failed copy shows as a failed attach.
    if (imageDescriptor) {
        platform::CloneOpenFile(*imageDescriptor, privateCopy.path());
    } else {
        platform::CloneItem(imagePath, privateCopy.path());
    }
    DiskImageAttachment image("Setup_", uuid);
    try {
        if (!image.attach(privateCopy.path())) {
            return 1;
        }
        const std::string installerCopy = platform::AppendPathComponent(temporary + "Corvana/", kInstallerName);
        *installerPath = installerCopy;
        return CopyInstallerOut(image.mountPoint(), installerCopy) ? 0 : 1;
    } catch (const platform::Exception&) {
        return 1;
    }
}
