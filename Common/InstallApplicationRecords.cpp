/*
 * Keeps the property lists that describe an installation, and clears desktop links that an earlier
 * one recorded. Both record writers make the preferences folder first, then write through the same
 * helper, which notes a temporary path in the lease and hands the finished file to the owner. The
 * install record is also input: link removal reads the earlier link paths from it, so it has to
 * run before that record is rewritten.
 */
#include "Common/InstallApplicationRecords.h"

#include <filesystem>
#include <optional>

#include "Common/InstallApplicationLease.h"
#include "Common/InstallApplicationOwner.h"
#include "Common/SystemHelpers.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace {

// A symbolic link whose content is target, as earlier installations made desktop links.
bool IsLinkTo(const std::string& path, const std::string& target) {
    std::error_code error;
    // The link's text is compared as it stands, so a relative link to the same target does not
    // match. Thanks to the error code, a missing path gives false instead of an exception.
    return std::filesystem::is_symlink(path, error) && std::filesystem::read_symlink(path, error) == target;
}

void WriteOwnedRecord(const std::string& path, const platform::PlistDictionary& record, const std::string& owner,
                      InstallationLease& lease) {
    const std::string temporary =
        lease.note(LeasedItemKind::Item,
                   platform::AppendPathComponent(platform::DeletingLastPathComponent(path),
                                                 "." + platform::LastPathComponent(path) + "." + lease.uuid()));
    // The outcome of a record's write is not looked at.
    (void)platform::WriteFileAtomically(path, platform::SerializePropertyListXml(platform::PlistValue(record)),
                                        temporary);
    // The atomic write puts a new file at the path, so ownership has to be set after each write.
    GiveToOwner(path, owner);
}

void UpdateInstallRecord(const InstallationPaths& paths, const InstallDescription& description,
                         const std::string& owner, InstallationLease& lease) {
    // A record that is missing or cannot be read counts as empty, so a first installation takes
    // the same route.
    platform::PlistDictionary record =
        platform::ReadPropertyListDictionary(paths.installRecord).value_or(platform::PlistDictionary{});
    record.insert_or_assign("InstallDir", paths.productFolder);
    record.insert_or_assign("ApplicationPath", paths.applicationPath);
    record.insert_or_assign("UninstallerPath", paths.uninstallerPath);
    // Without aliases, link paths from an earlier record stay in it.
    if (description.createAlias) {
        record.insert_or_assign("ApplicationAliasPath", paths.applicationLink);
        record.insert_or_assign("UninstallerAliasPath", paths.uninstallerLink);
    }
    platform::PlistArray fileList;
    if (paths.versionRecord) {
        fileList.emplace_back(*paths.versionRecord);
    }
    if (description.installPkgPath) {
        fileList.emplace_back(*description.installPkgPath);
    }
    record.insert_or_assign("FileList", std::move(fileList));
    WriteOwnedRecord(paths.installRecord, record, owner, lease);
}

}  // namespace

void RemoveLinksOfAnEarlierInstallation(const InstallationPaths& paths) {
    const auto record = platform::ReadPropertyListDictionary(paths.installRecord);
    if (!record) return;
    const struct {
        const char* key;
        const std::string& link;
        const std::string& target;
    } links[] = {{"ApplicationAliasPath", paths.applicationLink, paths.applicationPath},
                 {"UninstallerAliasPath", paths.uninstallerLink, paths.uninstallerPath}};
    for (const auto& [key, link, target] : links) {
        const std::optional<std::string> earlier = platform::StringForKey(*record, key);
        // A recorded path equal to the new link is left alone, and so is anything that is not a
        // link to this target, such as a file the user put there.
        if (earlier && *earlier != link && IsLinkTo(*earlier, target)) {
            (void)platform::RemoveItem(*earlier);
        }
    }
}

void MakeMissingFolders(const std::vector<std::string>& chain, const std::string& owner) {
    std::optional<std::string> firstMade;
    for (const std::string& folder : chain) {
        if (!platform::ItemExists(folder)) {
            if (!platform::CreateDirectory(folder)) {
                return;
            }
            // Keeps the topmost new folder: if "Library" and "Library/Preferences" are both
            // missing, this stays "Library", and handing that over covers both. If only the second
            // is missing, "Library" keeps its owner.
            firstMade = firstMade.value_or(folder);
        }
    }
    if (firstMade) {
        GiveToOwner(*firstMade, owner);
    }
}

void PreparePreferencesFolder(const InstallationPaths& paths, const std::string& owner) {
    MakeMissingFolders({platform::DeletingLastPathComponent(paths.preferencesFolder), paths.preferencesFolder}, owner);
}

void WriteInstallRecord(const InstallationPaths& paths, const InstallDescription& description,
                        const std::string& owner, InstallationLease& lease) {
    PreparePreferencesFolder(paths, owner);
    UpdateInstallRecord(paths, description, owner, lease);
}

void WriteVersionRecord(const InstallationPaths& paths, const InstallDescription& description,
                        const std::string& owner, InstallationLease& lease) {
    // Without a path or a version nothing is made, not even the preferences folder.
    if (!paths.versionRecord || !description.version) {
        return;
    }
    PreparePreferencesFolder(paths, owner);
    WriteOwnedRecord(*paths.versionRecord, platform::PlistDictionary{{"Version", *description.version}}, owner,
                     lease);
}
