/*
 * Decides whether the folder around the removed product can go as well, and deletes it if so. The
 * name and the guard are checked before the folder is listed. Every reason to keep it answers
 * true; only a failed deletion answers false, which makes the caller keep the install record for
 * another run. The product folder has to be deleted first, because a visible one still inside
 * would keep the vendor folder.
 */
#include "UninstallCorvana/VendorFolder.h"

#include <optional>
#include <vector>

#include "UninstallCorvana/IgnoringCase.h"
#include "UninstallCorvana/RemovalGuard.h"
#include "platform/Files.h"
#include "platform/HiddenFiles.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

bool IsNamedForKeeping(const std::string& vendorFolder) {
    const std::string name = platform::LastPathComponent(vendorFolder);
    // Case is ignored, so a folder named "applications" is kept too.
    return EqualIgnoringCase(name, "Applications") || EqualIgnoringCase(name, "/");
}

bool HoldsOnlyHiddenItems(const std::string& vendorFolder) {
    const platform::Expected<std::vector<std::string>> names = platform::DirectoryContents(vendorFolder);
    if (!names) {
        platform::LogFormat("cannot list %@ (%s); it is kept", vendorFolder, names.error().message());
        return false;
    }
    for (const std::string& name : *names) {
        // One visible item is enough to keep the folder, so the rest need no look.
        if (!platform::IsHiddenItem(platform::AppendPathComponent(vendorFolder, name))) return false;
    }
    return true;
}

}  // namespace

bool RemoveVendorFolderWhenUnused(const std::string& vendorFolder, const std::string& homeFolder) {
    if (vendorFolder.empty() || !platform::FileExists(vendorFolder)) return true;
    if (IsNamedForKeeping(vendorFolder)) return true;
    // Covers the home folder itself (ignoring case) and every folder above it.
    if (const std::optional<std::string> reason = WhyProtected(vendorFolder, homeFolder)) {
        platform::LogFormat("vendor folder %@ is kept: %@", vendorFolder, *reason);
        return true;
    }
    if (!HoldsOnlyHiddenItems(vendorFolder)) return true;
    if (const platform::Status removed = platform::RemoveItem(vendorFolder); !removed) {
        platform::LogFormat("cannot delete %@: %s", vendorFolder, removed.error().message());
        return false;
    }
    return true;
}
