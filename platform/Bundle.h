#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Plist.h"

namespace platform {

// An application bundle in the macOS layout: X.app/Contents/{Info.plist,
// MacOS/X, Resources/...}. Everything is read afresh at each call; nothing is cached.
class Bundle {
public:
    explicit Bundle(std::string bundlePath);

    // The bundle of the running executable (found through /proc/self/exe): the
    // ".app" folder when the executable lies in X.app/Contents/MacOS, otherwise
    // the folder that holds the executable.
    static Bundle Main();
    // Tests point the main bundle elsewhere; nothing restores the default.
    static void SetMainBundlePathForTesting(std::optional<std::string> bundlePath);

    const std::string& bundlePath() const { return bundlePath_; }
    std::string contentsPath() const;
    std::string resourcePath() const;
    std::string executablePath() const;  // Contents/MacOS/<bundle name without extension>

    // A resource by name and type ("Settings", "plist"): first in the preferred
    // localisations' <lang>.lproj folders, then in Resources itself.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // The property-list resource "<name>.plist" read as a dictionary; the error
    // says why there is none (ENOENT when the bundle has no such resource).
    [[nodiscard]] Expected<PlistDictionary> dictionaryResource(std::string_view name) const;

    [[nodiscard]] Expected<PlistDictionary> infoDictionary() const;
    std::optional<std::string> infoString(const std::string& key) const;

    // The text for key in the table (a "<table>.strings" resource, property-list
    // or text form) of the preferred localisation. A key that the table lacks
    // answers value when that is not empty, else the key itself.
    std::string localizedString(std::string_view key, std::string_view value, std::string_view table) const;

    // The name the file manager shows for the bundle: the "CFBundleDisplayName"
    // of the preferred localisation's "InfoPlist" strings table, else its folder name.
    std::string displayName() const;

private:
    std::string bundlePath_;
};

// The version that the running program's bundle declares (its Info.plist
// "CFBundleShortVersionString"); empty when it declares none.
std::string MainBundleVersion();

// The user's preferred localisations, from LANGUAGE (a ":" list), LC_ALL,
// LC_MESSAGES and LANG, in this order, ending with "en". "ja_JP.UTF-8" gives "ja".
std::vector<std::string> PreferredLocalizations();

}  // namespace platform
