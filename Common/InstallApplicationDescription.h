#pragma once

#include <optional>
#include <string>

#include "platform/Plist.h"

// The installation description "install_settings.plist" at the root of a package
// image, and the paths of one installation that it gives.

struct InstallDescription {
    std::string vendorName;
    std::string productName;
    std::string applicationFileName;
    std::string uninstallerFileName;
    std::string applicationAliasName;
    std::string uninstallerAliasName;
    std::optional<std::string> version;  // nothing when absent or not a text
    bool createAlias = false;
    std::string installPlistName;
    std::optional<std::string> versionPlistName;
    std::optional<std::string> installPkgPath;  // taken as it is
};

// Nothing, after a log line, when a needed name is missing or any name is not a
// single path component (so no path of the installation can leave the folder it
// belongs in). A value of the wrong type raises platform::Exception, as the
// platform's typed readers do.
std::optional<InstallDescription> ReadInstallDescription(const platform::PlistDictionary& settings);

struct InstallationPaths {
    std::string desktopFolder;
    std::string preferencesFolder;
    std::string vendorFolder;
    std::string productFolder;
    std::string applicationPath;
    std::string uninstallerPath;
    std::string applicationLink;
    std::string uninstallerLink;
    std::string installRecord;
    std::optional<std::string> versionRecord;
};

InstallationPaths MakeInstallationPaths(const std::string& baseFolder, const InstallDescription& description);
