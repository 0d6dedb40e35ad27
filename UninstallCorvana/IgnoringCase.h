#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

// Text comparisons that ignore the case of ASCII letters, the way the file
// names and settings of the uninstaller are compared.
inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    const auto fold = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) { return fold(a) == fold(b); });
}

inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}
