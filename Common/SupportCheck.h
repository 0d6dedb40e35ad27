#pragma once

#include <optional>
#include <string>
#include <vector>

// Texts of the running program's bundle, and the check of the running system
// version against the support range that the bundle's "spec" resource declares.

// The text for key in the table of the main bundle; nothing for an empty key;
// a key that the table lacks answers the key itself.
std::optional<std::string> localizedString(const std::string& table, const std::string& key);

// The value under key in the "spec" resource when it is a text; nothing otherwise.
std::optional<std::string> pathSpecKey(const std::string& key);

// Read "SupportMin" / "SupportMax": false with nothing touched when absent or
// empty; otherwise field i goes to out-parameter i when given and present.
bool SupportVersionMin(int* major, int* minor, int* bugFix, int* code);
bool SupportVersionMax(int* major, int* minor, int* bugFix, int* code);

// Field by field, skipping pairs with a -1: -1 when current is above bound,
// 1 when below, 0 when no pair differs.
int CheckVersion(const std::vector<int>& current, const std::vector<int>& bound);
int CheckVersionLocal(int a, int b);

// True when the running version is supported (or no range is declared). False
// when it is outside the range or cannot be read; message then receives the
// text to show.
bool CheckOSVersion(const std::string& table, std::optional<std::string>* message);
