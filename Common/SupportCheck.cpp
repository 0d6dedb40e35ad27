/*
 * Fetches texts from the main bundle and decides whether the running system lies within the range
 * declared in its "spec" resource. A bound travels from dotted text to four integers, with open
 * fields marked, and is then compared field by field with the system version. Only when a bound is
 * broken is the range turned back into text and put into the localized message. Either bound may
 * be absent, which leaves that side unlimited.
 */
#include "Common/SupportCheck.h"

#include <array>
#include <cassert>

#include "Common/Trace.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Plist.h"
#include "platform/SystemVersion.h"
#include "platform/Text.h"

namespace {

// Marks a field that a bound leaves open; the comparison treats it as equal to any number.
constexpr int kAnyField = -1;
using VersionFields = std::array<int, 4>;

bool ReadSupportBound(const std::string& key, int* major, int* minor, int* bugFix, int* code) {
    const std::optional<std::string> text = pathSpecKey(key);
    if (!text || text->empty()) {
        return false;
    }
    const std::vector<std::string> fields = platform::SplitText(*text, '.');
    int* const outputs[] = {major, minor, bugFix, code};
    for (size_t i = 0; i < 4; ++i) {
        // Fields the text lacks leave their outputs as the caller set them. ReadBound depends on
        // this to keep its open marks.
        if (outputs[i] && fields.size() > i) {
            *outputs[i] = platform::IntValue(fields[i]);
        }
    }
    return true;
}

std::optional<VersionFields> ReadBound(const std::string& key) {
    // The marks are set before reading, so "10.4" ends as {10, 4, -1, -1}.
    VersionFields bound{kAnyField, kAnyField, kAnyField, kAnyField};
    if (!ReadSupportBound(key, &bound[0], &bound[1], &bound[2], &bound[3])) {
        return std::nullopt;
    }
    return bound;
}

std::vector<int> AsList(const VersionFields& fields) { return {fields.begin(), fields.end()}; }

// "10.4", "10.4.11": the first two fields always, the others when given.
std::string BoundText(const VersionFields& bound) {
    std::string text = platform::Format("%d.%d", bound[0], bound[1]);
    for (size_t i = 2; i < 4; ++i) {
        if (bound[i] != kAnyField) {
            text += platform::Format(".%d", bound[i]);
        }
    }
    return text;
}

// The range text for a version outside the declared range, or nothing when it is inside.
std::optional<std::string> UnsupportedRangeText(const std::vector<int>& current,
                                                const std::optional<VersionFields>& lower,
                                                const std::optional<VersionFields>& upper) {
    const bool aboveLower = !lower || CheckVersion(current, AsList(*lower)) <= 0;
    // Open fields make an upper bound cover a whole series: 10.4.11 against "10.4" differs in no
    // compared field, gives 0 and is inside.
    const bool belowUpper = !upper || CheckVersion(current, AsList(*upper)) >= 0;
    if (aboveLower && belowUpper) {
        return std::nullopt;
    }
    if (lower && upper) {
        return platform::Format("\"%@\"から\"%@\"まで", BoundText(*lower), BoundText(*upper));
    }
    if (lower) {
        return platform::Format("\"%@\"以降", BoundText(*lower));
    }
    // Only the upper bound is left here, since an absent bound counts as met and two absent ones
    // have returned above.
    return platform::Format("\"%@\"まで", BoundText(*upper));
}

}  // namespace

std::optional<std::string> localizedString(const std::string& table, const std::string& key) {
    if (key.empty()) {
        return std::nullopt;
    }
    return platform::Bundle::Main().localizedString(key, "", table);
}

std::optional<std::string> pathSpecKey(const std::string& key) {
    if (key.empty()) {
        return std::nullopt;
    }
    const platform::Expected<platform::PlistDictionary> spec = platform::Bundle::Main().dictionaryResource("spec");
    // An unreadable resource and a key without a text give the same answer, so callers cannot tell
    // them apart.
    return spec ? platform::StringForKey(*spec, key) : std::nullopt;
}

bool SupportVersionMin(int* major, int* minor, int* bugFix, int* code) {
    return ReadSupportBound("SupportMin", major, minor, bugFix, code);
}

bool SupportVersionMax(int* major, int* minor, int* bugFix, int* code) {
    return ReadSupportBound("SupportMax", major, minor, bugFix, code);
}

int CheckVersionLocal(int a, int b) {
    if (a == kAnyField || b == kAnyField || a == b) {
        return 0;
    }
    return a > b ? -1 : 1;
}

int CheckVersion(const std::vector<int>& current, const std::vector<int>& bound) {
    assert(current.size() == bound.size());
    for (size_t i = 0; i < current.size() && i < bound.size(); ++i) {
        if (const int result = CheckVersionLocal(current[i], bound[i]); result != 0) {
            return result;
        }
    }
    return 0;
}

bool CheckOSVersion(const std::string& table, std::optional<std::string>* message) {
    const platform::Expected<platform::SystemVersion> system = platform::CurrentSystemVersion();
    if (!system) {
        TRACE("OSバージョンの取得に失敗しました。");
        if (message) {
            *message = localizedString(table, "OsVersionGetError");
        }
        return false;
    }
    const std::vector<int> current{system->major, system->minor, system->bugFix, system->code};
    const std::optional<std::string> range =
        UnsupportedRangeText(current, ReadBound("SupportMin"), ReadBound("SupportMax"));
    if (!range) {
        return true;
    }
    if (message) {
        // The localized text is itself the format and the range its only argument, so a
        // translation must not ask for further values.
        const std::string format = localizedString(table, "OsVersionDlgMsg").value_or("OsVersionDlgMsg");
        *message = platform::Format(format, *range);
    }
    return false;
}
