/*
 * Makes a package image by way of a staging folder beside it, "<image>.content". The application
 * and its installation description are laid out there, the image is built from that folder under a
 * ".part" name, and the finished image is then renamed to its final name. A failed build therefore
 * leaves an earlier image of that name as it was.
 */
#include "tools/publish/ClientPackage.h"

#include <filesystem>
#include <stdexcept>

#include "tools/diskimage/ImageCreator.h"
#include "tools/diskimage/ToolError.h"
#include "platform/Plist.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// The product is the file name without its last extension: "Foo.app" with the prefix "org.example"
// gives the product "Foo" and the record "org.example.remote.app.Foo.install.plist".
platform::PlistDictionary InstallSettingsFor(const std::string& applicationName, const ClientVendor& vendor) {
    const std::string product = fs::path(applicationName).stem().string();
    return {
        {"VendorName", vendor.name},
        {"ProductName", product},
        {"ApplicationFileName", applicationName},
        {"UninstallerFileName", applicationName},
        {"ApplicationAliasName", product},
        {"UninstallerAliasName", product},
        {"CreateAlias", false},
        {"InstallPlistName", vendor.prefix + ".remote.app." + product + ".install.plist"},
    };
}

// Removes the staging folder on every way out.
struct StagingFolder {
    explicit StagingFolder(fs::path where) : path(std::move(where)) {
        // Leftovers of a run that was killed would otherwise end up in the new image.
        fs::remove_all(path);
        fs::create_directories(path / "InstallFiles");
    }
    ~StagingFolder() {
        // The error code overload keeps a failed removal from throwing, which would end the
        // program when the destructor runs during another exception.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path path;
};

}  // namespace

void MakeClientPackage(const std::string& applicationFolder, const ClientVendor& vendor,
                       const std::string& settingsFile, const std::string& imagePath) {
    const fs::path application = fs::path(applicationFolder).lexically_normal();
    // A path with a trailing slash has no file name: for "/x/Foo.app/" the parent path
    // "/x/Foo.app" supplies "Foo.app".
    const std::string applicationName = (application.has_filename() ? application : application.parent_path())
                                            .filename()
                                            .string();
    if (!fs::is_directory(application) || !applicationName.ends_with(".app")) {
        throw std::runtime_error(applicationFolder + " is no application folder (<Name>.app)");
    }
    const StagingFolder staging(imagePath + ".content");
    // Links stay links; without copy_symlinks the files they point to would be copied in their
    // place.
    fs::copy(application, staging.path / "InstallFiles" / applicationName,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string description = (staging.path / "install_settings.plist").string();
    if (!settingsFile.empty()) {
        // Only the form is checked here, a property list with a dictionary on top; the file is
        // then copied unchanged.
        if (!platform::ReadPropertyListDictionary(settingsFile)) {
            throw std::runtime_error(settingsFile + " is no property list of a dictionary");
        }
        fs::copy_file(settingsFile, description);
    } else if (const platform::Status written =
                   platform::WritePropertyListAtomically(description, InstallSettingsFor(applicationName, vendor));
               !written) {
        throw std::runtime_error("cannot write " + description + ": " + written.error().message());
    }
    const std::string partial = imagePath + ".part";
    fs::remove(partial);
    try {
        diskimage::CreateImage(staging.path.string(), fs::path(applicationName).stem().string(), partial);
    } catch (const diskimage::ToolError& error) {
        throw std::runtime_error("the image " + imagePath + " could not be made: " + error.what());
    }
    // Both names lie in the same folder, so the rename replaces an older image in one step.
    fs::rename(partial, imagePath);
}

}  // namespace publish
