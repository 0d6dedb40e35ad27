#pragma once

#include <optional>
#include <string>
#include <vector>

// Version strings: exactly four "."-separated fields of the characters
// "-0123456789", compared field by field as integers.

bool IsValidVersionString(const std::optional<std::string>& text);
// 1 when first is greater, 0 when equal, -1 when smaller. second must have at
// least as many fields as first.
int CompareVersionString(const std::string& first, const std::string& second);
int CompareVersion(const std::vector<int>& first, const std::vector<int>& second);
// True when the version to install is not greater than the installed one.
bool CheckNewerVersionInstalled(const std::string& installed, const std::string& toInstall);
