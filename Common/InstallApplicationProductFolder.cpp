#include "Common/InstallApplicationProductFolder.h"

#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

std::string AsidePrefix(const std::string& productFolder) {
    return "." + platform::LastPathComponent(productFolder) + ".old-";
}

std::string AsidePath(const std::string& productFolder) {
    return platform::AppendPathComponent(platform::DeletingLastPathComponent(productFolder),
                                         AsidePrefix(productFolder) + GenerateUUID());
}

void RemoveEarlierLeftovers(const std::string& productFolder) {
    const std::string vendorFolder = platform::DeletingLastPathComponent(productFolder);
    const std::string prefix = AsidePrefix(productFolder);
    for (const std::string& name : platform::DirectoryContents(vendorFolder).value_or(std::vector<std::string>{})) {
        if (name.starts_with(prefix)) {
            platform::RemoveItem(platform::AppendPathComponent(vendorFolder, name));
        }
    }
}

}  // namespace

ProductFolderReplacement ReplaceProductFolder(const std::string& stagingFolder, const std::string& productFolder) {
    std::optional<std::string> earlier;
    if (platform::ItemExists(productFolder)) {
        if (!IsDirecoryDeletable(productFolder)) {
            return ProductFolderReplacement::NotDeletable;
        }
        earlier = AsidePath(productFolder);
        if (!platform::MoveItem(productFolder, *earlier)) {
            return ProductFolderReplacement::Failed;
        }
    }
    // Across file systems the move may have put the new folder in place and only
    // failed to remove the staging folder; that counts as in place.
    if (!platform::MoveItem(stagingFolder, productFolder) && !platform::ItemExists(productFolder)) {
        if (earlier && !platform::MoveItem(*earlier, productFolder)) {
            TRACE("cannot put the earlier product folder back from %@", *earlier);
        }
        return ProductFolderReplacement::Failed;
    }
    if (earlier && !platform::RemoveItem(*earlier)) {
        TRACE("cannot delete the earlier product folder %@", *earlier);
    }
    RemoveEarlierLeftovers(productFolder);
    return ProductFolderReplacement::Replaced;
}
