/*
 * Looks texts up in the main bundle, afresh on each call.
 */
#include "UninstallCorvana/LoadString.h"

#include "platform/Bundle.h"

std::string LoadString(std::string_view key) { return platform::Bundle::Main().localizedString(key, "", "main"); }
