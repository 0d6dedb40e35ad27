/*
 * Checks the form of dotted version strings and orders them by their first differing field, as
 * numbers and not as text. The comparing functions do not check the form themselves, so a caller
 * that needs it must ask for it beforehand.
 */
#include "Common/VersionString.h"

#include <climits>
#include <string_view>

#include "Common/Trace.h"
#include "platform/Text.h"

namespace {

constexpr std::string_view kVersionCharacters = "-0123456789";
constexpr size_t kVersionFieldCount = 4;

std::vector<int> VersionFields(const std::string& text) {
    std::vector<int> fields;
    for (const std::string& field : platform::SplitText(text, '.')) {
        fields.push_back(platform::IntValue(field));
    }
    return fields;
}

}  // namespace

bool IsValidVersionString(const std::optional<std::string>& text) {
    if (!text) {
        return false;
    }
    const std::vector<std::string> fields = platform::SplitText(*text, '.');
    if (fields.size() != kVersionFieldCount) {
        return false;
    }
    for (const std::string& field : fields) {
        if (field.find_first_not_of(kVersionCharacters) != std::string::npos) {
            return false;
        }
    }
    return true;
}

int CompareVersion(const std::vector<int>& first, const std::vector<int>& second) {
    // The length of first sets how far the comparison goes: {1, 2} against {1, 2, 5} gives 0.
    for (size_t i = 0; i < first.size(); ++i) {
        // A shorter second list counts its missing fields as 0.
        const int other = i < second.size() ? second[i] : 0;
        TRACE("%d : %d", first[i], other);
        if (first[i] > other) {
            return 1;
        }
        if (first[i] < other) {
            return -1;
        }
    }
    return 0;
}

int CompareVersionString(const std::string& first, const std::string& second) {
    return CompareVersion(VersionFields(first), VersionFields(second));
}

bool CheckNewerVersionInstalled(const std::string& installed, const std::string& toInstall) {
    TRACE("Installed ver: %@", installed);
    TRACE("Installing ver: %@", toInstall);
    return CompareVersionString(toInstall, installed) != 1;
}
