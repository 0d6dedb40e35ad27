#pragma once

#include <string>

// The administrator test of setup mode.

// The administrators' group: "AdminGroup" of the bundle's "InstallerSettings"
// property list, "admin" when the setting is missing.
std::string AdministratorsGroupName();

// Whether the effective user is the superuser or is listed by name in the
// administrators' group's explicit member list; a primary group alone does not count.
bool IsAdminGroup();
