#pragma once

#include <string>

// Texts the installer shows come from its "Localizable" strings table and are
// looked up at the moment they are shown.

inline constexpr const char* kInstallerStringsTable = "Localizable";

// The text for key; a key that the table lacks shows as the key itself.
std::string InstallerText(const std::string& key);
