/*
 * Turns the package's settings dictionary into a checked description, and that description into
 * the paths of one installation. ReadInstallDescription tells two kinds of bad input apart: a
 * missing or unsuitable name gives nothing, while a value of the wrong type raises an exception.
 * MakeInstallationPaths does no checks of its own and relies on names that have passed the first
 * step.
 */
#include "Common/InstallApplicationDescription.h"

#include "Common/Trace.h"
#include "platform/DesktopEntry.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

namespace {

using platform::PlistDictionary;

// The pointer leads into the dictionary and is valid only while that dictionary is unchanged; null
// means that the key is absent.
const platform::PlistValue* Find(const PlistDictionary& settings, const std::string& key) {
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
}

// A text value; raises for a value of another type, like the platform's readers.
std::optional<std::string> OptionalText(const PlistDictionary& settings, const std::string& key) {
    const platform::PlistValue* value = Find(settings, key);
    if (!value) {
        return std::nullopt;
    }
    return value->string();
}

// A name that must be there and must stand as one path component.
std::optional<std::string> RequiredName(const PlistDictionary& settings, const std::string& key) {
    auto name = OptionalText(settings, key);
    if (!name) {
        TRACE("install_settings.plist error");
        TRACE("install_settings.plist has no %@", key);
        return std::nullopt;
    }
    // A name such as "Vendor/Sub" is refused here, because it would add a folder level to the
    // paths built from it.
    if (!platform::IsSinglePathComponent(*name)) {
        TRACE("install_settings.plist error");
        TRACE("install_settings.plist: %@ is not a single file name: %@", key, *name);
        return std::nullopt;
    }
    return name;
}

// A missing key means no links. A value that cannot be read as true or false raises, so that a
// damaged setting is not taken for a plain no.
bool CreateAliasValue(const PlistDictionary& settings) {
    const platform::PlistValue* value = Find(settings, "CreateAlias");
    if (!value) {
        return false;
    }
    const auto truth = value->boolValue();
    if (!truth) {
        throw platform::Exception(platform::kInvalidArgumentException,
                                  "CreateAlias is neither a boolean, a number nor a text");
    }
    return *truth;
}

}  // namespace

std::optional<InstallDescription> ReadInstallDescription(const PlistDictionary& settings) {
    InstallDescription description;
    // Pairs each key with the field it fills. The first name that fails ends the reading, and the
    // partly filled description is dropped.
    const std::pair<const char*, std::string*> requiredNames[] = {
        {"VendorName", &description.vendorName},
        {"ProductName", &description.productName},
        {"ApplicationFileName", &description.applicationFileName},
        {"UninstallerFileName", &description.uninstallerFileName},
        {"ApplicationAliasName", &description.applicationAliasName},
        {"UninstallerAliasName", &description.uninstallerAliasName},
    };
    for (const auto& [key, field] : requiredNames) {
        auto name = RequiredName(settings, key);
        if (!name) {
            return std::nullopt;
        }
        *field = std::move(*name);
    }
    // The version matters only with version tracking, which rejects anything
    // that is not a valid version text; it is not a path.
    if (const platform::PlistValue* version = Find(settings, "Version"); version && version->asString()) {
        // Read without OptionalText on purpose of type: a version that is not a text leaves the
        // field empty here, where OptionalText would raise.
        description.version = *version->asString();
    }
    description.createAlias = CreateAliasValue(settings);
    auto installPlistName = RequiredName(settings, "InstallPlistName");
    if (!installPlistName) {
        return std::nullopt;
    }
    description.installPlistName = std::move(*installPlistName);
    // Leaving this key out is allowed, but a key that is present must hold a usable name. The
    // separate lookup keeps the two cases apart, since RequiredName answers nothing for both.
    if (Find(settings, "VersionPlistName")) {
        description.versionPlistName = RequiredName(settings, "VersionPlistName");
        if (!description.versionPlistName) {
            return std::nullopt;
        }
    }
    description.installPkgPath = OptionalText(settings, "InstallPkgPath");
    return description;
}

// Only joins texts and creates nothing on disk. With the base "/home/user", the vendor "Vendor",
// the product "Product" and the application file "App.app", the application path becomes
// "/home/user/Vendor/Product/App.app".
InstallationPaths MakeInstallationPaths(const std::string& baseFolder, const InstallDescription& description) {
    using platform::AppendPathComponent;
    InstallationPaths paths;
    paths.desktopFolder = platform::DesktopFolderOfHome(baseFolder);
    paths.preferencesFolder = AppendPathComponent(baseFolder, "Library/Preferences");
    paths.vendorFolder = AppendPathComponent(baseFolder, description.vendorName);
    paths.productFolder = AppendPathComponent(paths.vendorFolder, description.productName);
    paths.applicationPath = AppendPathComponent(paths.productFolder, description.applicationFileName);
    paths.uninstallerPath = AppendPathComponent(paths.productFolder, description.uninstallerFileName);
    // The link's file name comes from the alias, not from the application's file name, so changing
    // the alias in a package changes the path of the link.
    paths.applicationLink =
        AppendPathComponent(paths.desktopFolder, platform::DesktopEntryFileName(description.applicationAliasName));
    paths.uninstallerLink =
        AppendPathComponent(paths.desktopFolder, platform::DesktopEntryFileName(description.uninstallerAliasName));
    paths.installRecord = AppendPathComponent(paths.preferencesFolder, description.installPlistName);
    // Without a name the version record stays empty, which testVersion treats as a failure when
    // versions are tracked.
    if (description.versionPlistName) {
        paths.versionRecord = AppendPathComponent(paths.preferencesFolder, *description.versionPlistName);
    }
    return paths;
}
