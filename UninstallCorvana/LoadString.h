#pragma once

#include <string>
#include <string_view>

// The text for key in the strings table "main" of the uninstaller's bundle; a
// key that the table lacks shows as the key itself.
std::string LoadString(std::string_view key);
