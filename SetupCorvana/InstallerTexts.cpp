/*
 * Looks texts up through localizedString, with the key as fallback.
 */
#include "SetupCorvana/InstallerTexts.h"

#include "Common/SupportCheck.h"

std::string InstallerText(const std::string& key) { return localizedString(kInstallerStringsTable, key).value_or(key); }
