#pragma once

#include <optional>
#include <string>

// Small routines of the installer's procedures.

// Resources/Archive.dmg of the installer's own bundle, the image it installs from.
// Logs the resources folder and the result.
std::string GetArchivePath();

// Starts the application bundle at path. When there is none or it cannot be
// started, tells the user with the "ApplicationLaunchFailed" alert and answers false.
bool OpenApplication(const std::optional<std::string>& path);

// Asks this user's running system package installer ("Installer") to quit.
// True when one was asked.
bool TerminateAppInstaller();
