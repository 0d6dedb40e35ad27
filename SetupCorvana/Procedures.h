#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The installer's three procedures, one per mode.

// Installs the launcher from the bundle's archive for the user of homeFolder
// (nothing: the current user) after the system and administrator checks.
// 0 installed, 1 the same or a newer version is already there, -1 failed.
int ProcessSetup(const std::optional<std::string>& homeFolder);

// Installs the launcher for the current user and starts it.
// 0 installed and started, -1 failed.
int ProcessUpdate();

// Finishes an installation made by the system's package installer: quits that
// installer and starts the installed launcher, asking first when launchFlag is 0.
// 1 started, 0 not started, -1 a platform exception was caught.
std::int8_t ProcessPostSetup(int launchFlag, const std::optional<std::string>& homeFolder);
