/*
 * Turns the folder path of a bundle into the paths of its parts and reads property lists and
 * strings tables from them. Resource lookups go through pathForResource, which tries the user's
 * languages before the shared Resources folder, while infoDictionary goes straight to
 * Contents/Info.plist. A Bundle holds only its path, so the environment and the disk are consulted
 * again at each lookup. The one state shared between callers is the override of the main bundle's
 * path, which a mutex guards.
 */
#include "platform/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessIdentity.h"
#include "platform/StringsTable.h"

namespace platform {
namespace {

std::mutex gMainBundleMutex;
std::optional<std::string> gMainBundlePathForTesting;

// X.app/Contents/MacOS/X gives X.app; any other executable gives its folder.
std::string BundlePathForExecutable(const std::string& executable) {
    // For /opt/X.app/Contents/MacOS/X the three steps give /opt/X.app/Contents/MacOS,
    // /opt/X.app/Contents and /opt/X.app.
    const std::string folder = DeletingLastPathComponent(executable);
    const std::string contents = DeletingLastPathComponent(folder);
    const std::string bundle = DeletingLastPathComponent(contents);
    if (LastPathComponent(folder) == "MacOS" && LastPathComponent(contents) == "Contents" &&
        PathExtension(bundle) == "app") {
        return bundle;
    }
    return folder;
}

// A language as the environment names it ("ja_JP.UTF-8", "en_US@euro") reduced
// to its language code; nothing for the C locale or anything that is not a
// plain code, so that no environment value can point outside the resources.
std::optional<std::string> LanguageCode(std::string_view locale) {
    // "ja_JP.UTF-8" becomes "ja_JP" here and "ja" at the next cut. Without a separator the search
    // gives npos, and substr keeps the whole text.
    locale = locale.substr(0, locale.find_first_of(".@"));
    locale = locale.substr(0, locale.find_first_of("_-"));
    // Tested after the cuts, so that "C.UTF-8" is dropped just as "C" is.
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    // The code becomes part of a folder name in pathForResource, so a slash must not get through.
    // Explicit ASCII ranges keep the test independent of the process's own locale.
    const bool plain = std::all_of(locale.begin(), locale.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain) return std::nullopt;
    return std::string(locale);
}

// Keeps only the first mention of a language, so its rank is that of the earliest variable or list
// item naming it.
void AddLanguage(std::vector<std::string>& languages, std::string_view locale) {
    const auto code = LanguageCode(locale);
    if (code && std::find(languages.begin(), languages.end(), *code) == languages.end()) {
        languages.push_back(*code);
    }
}

}  // namespace

std::vector<std::string> PreferredLocalizations() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        // Each pass takes the text before a colon and drops it with the colon: "de:fr" adds "de"
        // here and leaves "fr" for the call after the loop. Empty items, as in "de::fr", are
        // refused by LanguageCode.
        for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1)) {
            AddLanguage(languages, rest.substr(0, colon));
        }
        AddLanguage(languages, rest);
    }
    // The variables add up; a set LC_ALL does not hide LANG. LANGUAGE="de:fr" with only
    // LANG="ja_JP.UTF-8" besides gives de, fr, ja, en.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = std::getenv(name)) AddLanguage(languages, locale);
    }
    // Makes sure that the list is never empty. If the user already named English, it keeps its
    // earlier place.
    AddLanguage(languages, "en");
    return languages;
}

Bundle::Bundle(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {}

Bundle Bundle::Main() {
    {
        // The lock covers only the copying of the override; the executable's path is looked up
        // after it is released.
        std::lock_guard lock(gMainBundleMutex);
        if (gMainBundlePathForTesting) return Bundle(*gMainBundlePathForTesting);
    }
    return Bundle(BundlePathForExecutable(RunningExecutablePath()));
}

void Bundle::SetMainBundlePathForTesting(std::optional<std::string> bundlePath) {
    std::lock_guard lock(gMainBundleMutex);
    gMainBundlePathForTesting = std::move(bundlePath);
}

std::string Bundle::contentsPath() const { return AppendPathComponent(bundlePath_, "Contents"); }

std::string Bundle::resourcePath() const { return AppendPathComponent(contentsPath(), "Resources"); }

// Derived from the folder name alone, without reading Info.plist: /opt/X.app gives
// /opt/X.app/Contents/MacOS/X.
std::string Bundle::executablePath() const {
    return AppendPathComponent(AppendPathComponent(contentsPath(), "MacOS"),
                               DeletingPathExtension(LastPathComponent(bundlePath_)));
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string fileName(name);
    if (!type.empty()) fileName += "." + std::string(type);
    // The joined name is tested, so the rule covers name and type alike. To the caller a refusal
    // looks the same as a missing resource.
    if (!IsSinglePathComponent(fileName)) return std::nullopt;
    const std::string resources = resourcePath();
    for (const std::string& language : PreferredLocalizations()) {
        const std::string candidate =
            AppendPathComponent(AppendPathComponent(resources, language + ".lproj"), fileName);
        if (FileExists(candidate)) return candidate;
    }
    const std::string candidate = AppendPathComponent(resources, fileName);
    if (FileExists(candidate)) return candidate;
    return std::nullopt;
}

Expected<PlistDictionary> Bundle::dictionaryResource(std::string_view name) const {
    const auto path = pathForResource(name, "plist");
    if (!path) return Failure(std::errc::no_such_file_or_directory);
    return ReadPropertyListDictionary(*path);
}

Expected<PlistDictionary> Bundle::infoDictionary() const {
    return ReadPropertyListDictionary(AppendPathComponent(contentsPath(), "Info.plist"));
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const auto info = infoDictionary();
    if (!info) return std::nullopt;
    return StringForKey(*info, key);
}

// Only the first table file found is consulted: a key missing from ja.lproj's table is not sought
// in en.lproj's, but falls back to value or key. A table that cannot be read ends the same way. An
// entry with an empty text is returned as it is.
std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view table) const {
    const auto path = pathForResource(table.empty() ? std::string_view("Localizable") : table, "strings");
    if (path) {
        if (const auto entries = ReadStringsTable(*path)) {
            const auto found = entries->find(std::string(key));
            if (found != entries->end()) return found->second;
        }
    }
    return std::string(value.empty() ? key : value);
}

std::string Bundle::displayName() const {
    // As the file manager of the original platform shows a bundle: the localised
    // "CFBundleDisplayName" of its "InfoPlist" table when it has one.
    if (const auto path = pathForResource("InfoPlist", "strings")) {
        if (const auto entries = ReadStringsTable(*path)) {
            const auto found = entries->find("CFBundleDisplayName");
            // Unlike in localizedString, an empty entry is passed over, so that the folder name
            // shows instead.
            if (found != entries->end() && !found->second.empty()) return found->second;
        }
    }
    return LastPathComponent(bundlePath_);
}

std::string MainBundleVersion() { return Bundle::Main().infoString("CFBundleShortVersionString").value_or(""); }

}  // namespace platform
