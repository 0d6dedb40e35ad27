#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/Plist.h"

namespace platform {
namespace {

constexpr const char* kSystemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";

// The leading decimal number of a field ("0-18-amd64" gives 0); nothing when
// the field does not start with a digit.
std::optional<int> LeadingNumber(std::string_view field) {
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field.front()))) return std::nullopt;
    int number = 0;
    for (char c : field) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        if (number > 9999999) return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// "10.4.11" or "6.1.0-18-amd64": up to three "."-separated numbers, missing
// ones read as 0; nothing unless the major number is there.
std::optional<SystemVersion> ParseVersion(std::string_view text) {
    int fields[3] = {0, 0, 0};
    for (int& field : fields) {
        const std::size_t dot = text.find('.');
        const auto number = LeadingNumber(text.substr(0, dot));
        if (!number) {
            if (&field == &fields[0]) return std::nullopt;
            break;
        }
        field = *number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // The combined code must fit in an int; a version too large for it cannot be told.
    const long long code = fields[0] * 10000LL + fields[1] * 100LL + fields[2];
    if (code > std::numeric_limits<int>::max()) return std::nullopt;
    SystemVersion version;
    version.major = fields[0];
    version.minor = fields[1];
    version.bugFix = fields[2];
    version.code = static_cast<int>(code);
    return version;
}

Expected<SystemVersion> Parsed(std::string_view text) {
    const std::optional<SystemVersion> version = ParseVersion(text);
    if (!version) return Failure(std::errc::invalid_argument);
    return *version;
}

Expected<SystemVersion> VersionFromPlist(const std::string& path) {
    const auto dictionary = ReadPropertyListDictionary(path);
    if (!dictionary) return Failure(dictionary.error());
    const auto text = StringForKey(*dictionary, "ProductVersion");
    if (!text) return Failure(std::errc::invalid_argument);
    return Parsed(*text);
}

Expected<SystemVersion> KernelVersion() {
    utsname names{};
    if (uname(&names) != 0) return LastSystemFailure();
    return Parsed(names.release);
}

}  // namespace

// A version file that is named or present but cannot be read gives nothing
// rather than the kernel's version: the caller then reports that the version
// cannot be read instead of judging by a number from somewhere else.
Expected<SystemVersion> CurrentSystemVersion() {
    if (const char* named = std::getenv("CORVANA_SYSTEM_VERSION_PLIST"); named != nullptr && *named != '\0') {
        return VersionFromPlist(named);
    }
    if (ItemExists(kSystemVersionPlist)) return VersionFromPlist(kSystemVersionPlist);
    return KernelVersion();
}

}  // namespace platform
