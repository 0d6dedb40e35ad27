#pragma once

#include <optional>
#include <string>

// Installs an application from a package disk image into a base folder (a home
// folder of the form /<root>/<user>): the content of the image's "InstallFiles"
// folder becomes the product folder <base>/<VendorName>/<ProductName>, as the
// image's "install_settings.plist" describes; desktop links and the install record
// in <base>/Library/Preferences follow.

enum class InstallResult {
    Installed = 0,
    Failed = 1,
    SameOrNewerInstalled = 2,  // only with version tracking; nothing was changed
    FileInTheWay = 3,          // a non-folder stands at the vendor or product folder path
    CannotReplace = 4,         // the installed product folder cannot be deleted
};

// applicationPath and conflictPath must be given; both start as nothing. The
// application path is set once the description has been read (and, with
// trackVersion, the version test has passed); the conflict path only with
// FileInTheWay and CannotReplace. No base folder means the user's home folder.
// The source image is only read, through one descriptor that the attach reads
// too. sourceDescriptor, when given, is the image open for reading (one whose
// signature was checked through it): the attach reads that file, whatever
// sourceImagePath names by then.
InstallResult InstallApplication(const std::string& sourceImagePath, bool trackVersion,
                                 std::optional<std::string>* applicationPath, std::optional<std::string>* conflictPath,
                                 const std::optional<std::string>& baseFolder,
                                 std::optional<int> sourceDescriptor = std::nullopt);
