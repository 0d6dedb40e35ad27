#include "Common/InstallApplicationProductFolder.h"

#include "Common/InstallApplicationLease.h"
#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/FileMetadata.h"
#include "platform/FileSwap.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// The earlier product folder waits under ".<name>.old-<uuid>", a new one copied in
// from another file system under ".<name>.new-<uuid>"; both in the vendor folder.
std::string SidePrefix(const std::string& productFolder, const char* role) {
    return "." + platform::LastPathComponent(productFolder) + "." + role + "-";
}

std::string SidePath(const std::string& productFolder, const char* role, const std::string& uuid) {
    return platform::AppendPathComponent(platform::DeletingLastPathComponent(productFolder),
                                         SidePrefix(productFolder, role) + uuid);
}

// Side folders of replacements that ended without removing them; those of a
// running installation stay.
void RemoveEarlierLeftovers(const std::string& productFolder, const InstallationLease& lease) {
    const std::string vendorFolder = platform::DeletingLastPathComponent(productFolder);
    const std::string prefixes[] = {SidePrefix(productFolder, "old"), SidePrefix(productFolder, "new")};
    for (const std::string& name : platform::DirectoryContents(vendorFolder).value_or(std::vector<std::string>{})) {
        for (const std::string& prefix : prefixes) {
            const std::string uuid = name.substr(std::min(prefix.size(), name.size()));
            if (name.starts_with(prefix) && uuid != lease.uuid() && !lease.isHeldByAnother(uuid)) {
                (void)platform::RemoveItem(platform::AppendPathComponent(vendorFolder, name));
            }
        }
    }
}

// The way without a swap: the installed folder goes aside, the new one takes its
// place, and the installed one comes back should that fail.
ProductFolderReplacement ReplaceByMovingAside(const std::string& incoming, const std::string& productFolder,
                                              InstallationLease& lease) {
    const std::string earlier = lease.note(LeasedItemKind::Item, SidePath(productFolder, "old", lease.uuid()));
    if (!platform::MoveItem(productFolder, earlier)) {
        return ProductFolderReplacement::Failed;
    }
    if (!platform::MoveItem(incoming, productFolder)) {
        if (!platform::MoveItem(earlier, productFolder)) {
            TRACE("cannot put the earlier product folder back from %@", earlier);
        }
        return ProductFolderReplacement::Failed;
    }
    return ProductFolderReplacement::Replaced;
}

ProductFolderReplacement PutInPlace(const std::string& incoming, const std::string& productFolder,
                                    InstallationLease& lease) {
    if (!platform::ItemExists(productFolder)) {
        return platform::MoveItem(incoming, productFolder) ? ProductFolderReplacement::Installed
                                                           : ProductFolderReplacement::Failed;
    }
    const platform::Status swapped = platform::ExchangeItems(incoming, productFolder);
    if (swapped) {
        return ProductFolderReplacement::Replaced;
    }
    if (platform::SwapIsUnsupported(swapped.error())) {
        return ReplaceByMovingAside(incoming, productFolder, lease);
    }
    return ProductFolderReplacement::Failed;
}

}  // namespace

ProductFolderReplacement ReplaceProductFolder(const std::string& stagingFolder, const std::string& productFolder,
                                              InstallationLease& lease, const std::function<void()>& beforeMovingIn) {
    if (platform::ItemExists(productFolder) && !IsDirecoryDeletable(productFolder)) {
        return ProductFolderReplacement::NotDeletable;
    }
    // From another file system the new folder is first copied next to its place,
    // so that putting it in place is a rename.
    std::string incoming = stagingFolder;
    if (!platform::OnSameFileSystem(stagingFolder, platform::DeletingLastPathComponent(productFolder))) {
        incoming = lease.note(LeasedItemKind::Item, SidePath(productFolder, "new", lease.uuid()));
        if (!platform::CopyItem(stagingFolder, incoming)) {
            return ProductFolderReplacement::Failed;
        }
    }
    beforeMovingIn();
    const ProductFolderReplacement outcome = PutInPlace(incoming, productFolder, lease);
    if (outcome == ProductFolderReplacement::Installed || outcome == ProductFolderReplacement::Replaced) {
        RemoveEarlierLeftovers(productFolder, lease);
    }
    return outcome;
}
