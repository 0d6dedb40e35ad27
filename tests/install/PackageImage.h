#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Plist.h"

namespace installtest {

// A description with every key: vendor "Kelvra", product "Product", the
// application "App.app" and the uninstaller "Uninstall.app", links, version
// 1.0.0.0, records "test.install.plist" and "test.version.plist".
platform::PlistDictionary FullSettings();

// The application and uninstaller files of the full description.
std::map<std::string, std::string> AppFiles(const std::string& text);

struct Package {
    // What goes into install_settings.plist; nothing: no such file.
    std::optional<platform::PlistValue> settings = platform::PlistValue(FullSettings());
    // Files below "InstallFiles", by relative path, with their contents.
    std::map<std::string, std::string> files = AppFiles("first");
    bool hasInstallFiles = true;
    // Runs on the package folder before the image is made.
    std::function<void(const std::string& packageFolder)> prepare = {};
};

// Builds the package folder in folder and makes <folder>/<name>.dmg of it with
// `corvana-diskimage create`; answers the image's path.
std::string MakePackageImage(const std::string& folder, const std::string& name, const Package& package);
// Makes an image of a prepared folder; fails the test when the tool fails.
void MakeImageOf(const std::string& sourceFolder, const std::string& image);

}  // namespace installtest
