#include "UninstallCorvana/Uninstallation.h"

#include <optional>

#include "UninstallCorvana/RemovalGuard.h"
#include "UninstallCorvana/VendorFolder.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace {

using platform::PlistDictionary;
using platform::PlistValue;

// Deletes one recorded item. True when it is gone or was never there.
bool RemoveRecordedPath(const std::string& path, const std::string& homeFolder) {
    if (path.empty()) return true;
    if (const std::optional<std::string> reason = WhyProtected(path, homeFolder)) {
        platform::LogFormat("refused to delete %@: %@", path, *reason);
        return false;
    }
    // Not following links: a desktop link whose target is gone is still deleted.
    if (!platform::ItemExists(path)) return true;
    if (const platform::Status removed = platform::RemoveItem(path); !removed) {
        platform::LogFormat("cannot delete %@: %s", path, removed.error().message());
        return false;
    }
    return true;
}

bool RemoveRecordedValue(const PlistValue& value, const std::string& what, const std::string& homeFolder) {
    const std::string* path = value.asString();
    if (path == nullptr) {
        platform::LogFormat("%@ in the install record is not a path; skipped", what);
        return false;
    }
    return RemoveRecordedPath(*path, homeFolder);
}

const PlistValue* Entry(const PlistDictionary& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? nullptr : &found->second;
}

bool RemoveEntry(const PlistDictionary& record, const std::string& key, const std::string& homeFolder) {
    const PlistValue* value = Entry(record, key);
    return value == nullptr || RemoveRecordedValue(*value, key, homeFolder);
}

bool RemoveFileList(const PlistDictionary& record, const std::string& homeFolder) {
    const PlistValue* value = Entry(record, "FileList");
    if (value == nullptr) return true;
    const platform::PlistArray* list = value->asArray();
    if (list == nullptr) {
        platform::Log("FileList in the install record is not a list; skipped");
        return false;
    }
    bool removed = true;
    for (const PlistValue& item : *list) {
        removed = RemoveRecordedValue(item, "an entry of FileList", homeFolder) && removed;
    }
    return removed;
}

// The folder that held the product folder, when the record names an acceptable one.
std::optional<std::string> VendorFolderOf(const PlistDictionary& record, const std::string& homeFolder) {
    const std::optional<std::string> installFolder = platform::StringForKey(record, "InstallDir");
    if (!installFolder || installFolder->empty() || WhyProtected(*installFolder, homeFolder)) return std::nullopt;
    return platform::DeletingLastPathComponent(*installFolder);
}

}  // namespace

bool RemoveRecordedInstallation(const std::string& recordPath, const std::string& homeFolder) {
    const platform::Expected<PlistDictionary> record = platform::ReadPropertyListDictionary(recordPath);
    if (!record) {
        throw platform::Exception("unexpected", "plist not found");
    }
    const std::optional<std::string> vendorFolder = VendorFolderOf(*record, homeFolder);

    // The version record (the first entry of "FileList") goes first, so that a
    // setup after an interrupted run installs again; the record goes last, so
    // that a rerun still knows what is left.
    bool removed = RemoveFileList(*record, homeFolder);
    removed = RemoveEntry(*record, "ApplicationAliasPath", homeFolder) && removed;
    removed = RemoveEntry(*record, "UninstallerAliasPath", homeFolder) && removed;
    removed = RemoveEntry(*record, "InstallDir", homeFolder) && removed;
    if (vendorFolder) {
        removed = RemoveVendorFolderWhenUnused(*vendorFolder, homeFolder) && removed;
    }
    if (!removed) {
        platform::LogFormat("%@ is kept: it still names what could not be removed", recordPath);
        return false;
    }
    return RemoveRecordedPath(recordPath, homeFolder);
}
