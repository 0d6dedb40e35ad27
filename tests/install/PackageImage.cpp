/*
 * Builds disk images of installation packages for the tests. MakePackageImage lays out a folder
 * from a Package, lets the package's hook change it and passes it to MakeImageOf, which runs the
 * disk image tool on it. The default settings and the default files both name App.app and
 * Uninstall.app, so a change to one needs the same change in the other.
 */
#include "tests/install/PackageImage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Common/SystemHelpers.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace fs = std::filesystem;

platform::PlistDictionary FullSettings() {
    return {
        {"VendorName", "Kelvra"},
        {"ProductName", "Product"},
        {"ApplicationFileName", "App.app"},
        {"UninstallerFileName", "Uninstall.app"},
        {"ApplicationAliasName", "App"},
        {"UninstallerAliasName", "Uninstall App"},
        {"Version", "1.0.0.0"},
        {"CreateAlias", true},
        {"InstallPlistName", "test.install.plist"},
        {"VersionPlistName", "test.version.plist"},
        {"InstallPkgPath", "/var/db/receipts/test.pkg"},
    };
}

std::map<std::string, std::string> AppFiles(const std::string& text) {
    return {
        {"App.app/Contents/MacOS/App", "app " + text},
        {"Uninstall.app/Contents/MacOS/Uninstall", "uninstall " + text},
    };
}

void MakeImageOf(const std::string& sourceFolder, const std::string& image) {
    const auto result = testsupport::RunProgram(DiskImageToolPath(), {"create", "-srcfolder", sourceFolder, image});
    // ASSERT_EQ needs a function that returns void, and it leaves only that function: after a
    // failure MakePackageImage still goes on and returns the path.
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

std::string MakePackageImage(const std::string& folder, const std::string& name, const Package& package) {
    const std::string packageFolder = folder + "/" + name + ".package";
    fs::create_directories(packageFolder);
    if (package.settings) {
        const std::string settingsPath = packageFolder + "/install_settings.plist";
        EXPECT_TRUE(platform::WritePropertyListAtomically(settingsPath, *package.settings));
    }
    if (package.hasInstallFiles) {
        fs::create_directories(packageFolder + "/InstallFiles");
        for (const auto& [relative, contents] : package.files) {
            const fs::path path = fs::path(packageFolder) / "InstallFiles" / relative;
            fs::create_directories(path.parent_path());
            // Each file gets mode 0755, data files too, so that the programs among them can be
            // run.
            testsupport::WriteFile(path.string(), contents, 0755);
        }
    }
    // The hook runs last, so it finds the settings and files in place and can add to them or alter
    // them.
    if (package.prepare) {
        package.prepare(packageFolder);
    }
    const std::string image = folder + "/" + name + ".dmg";
    MakeImageOf(packageFolder, image);
    return image;
}

}  // namespace installtest
