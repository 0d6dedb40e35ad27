/*
 * Lays out on disk what an installation run works with: a package folder holding the application
 * and its settings, a copy of the installer around a finished image, and a throwaway home. The
 * caller turns MakePackage's folder into an image before MakeInstallerBundle can take it in. The
 * same name constants go into the package settings and into the paths FreshHome answers, so both
 * sides agree on where things land.
 */
#include "bench/install/BenchPackage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/install/BenchProcess.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace installbench {
namespace {

namespace fs = std::filesystem;

void WritePseudoRandomFiles(const std::string& folder, long totalBytes, int fileCount) {
    // The division drops the remainder: 200 MB (209715200 bytes) in 5000 files gives 41943 bytes
    // each, 200 bytes short of the total.
    const long fileSize = totalBytes / fileCount;
    std::vector<char> buffer(static_cast<size_t>(fileSize));
    // The fixed seed makes every package hold the same bytes; the state runs on from file to file,
    // so the files differ from each other.
    unsigned state = 12345;
    for (int i = 0; i < fileCount; ++i) {
        const std::string subfolder = folder + "/part" + std::to_string(i / 100);
        fs::create_directories(subfolder);
        for (char& byte : buffer) {
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the byte comes from
            // bits 16 to 23.
            byte = static_cast<char>(state >> 16);
        }
        std::ofstream(subfolder + "/file" + std::to_string(i), std::ios::binary).write(buffer.data(), fileSize);
    }
}

// The installer opens the application once it has installed it: a program that
// notes when it started and ends.
void WriteApplicationExecutable(const std::string& bundle) {
    const fs::path executable = fs::path(bundle) / "Contents/MacOS" / fs::path(bundle).stem();
    fs::create_directories(executable.parent_path());
    // $HOME is written literally and expands only when the script runs, so the note lands in the
    // home of whoever opens the application.
    std::ofstream(executable) << "#!/bin/sh\ndate +%s.%N > \"$HOME/" << kOpenedNoteName << "\"\n";
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

void MakePackage(const std::string& folder, long totalBytes, int fileCount) {
    const std::string application = folder + "/InstallFiles/" + kApplicationName;
    WritePseudoRandomFiles(application + "/Contents/Resources", totalBytes, fileCount);
    WriteApplicationExecutable(application);
    fs::create_directories(folder + "/InstallFiles/Uninstall.app");
    platform::PlistDictionary settings{
        {"VendorName", kVendorName},
        {"ProductName", kProductName},
        {"ApplicationFileName", kApplicationName},
        {"UninstallerFileName", "Uninstall.app"},
        {"ApplicationAliasName", "Big"},
        {"UninstallerAliasName", "Uninstall Big"},
        {"Version", kPackageVersion},
        {"CreateAlias", true},
        {"InstallPlistName", "bench.install.plist"},
        {"VersionPlistName", kVersionRecordName},
    };
    Require(platform::WritePropertyListAtomically(folder + "/install_settings.plist", settings), "settings");
}

std::string MakeInstallerBundle(const std::string& builtBundle, const std::string& image, const std::string& folder) {
    const std::string bundle = folder + "/" + fs::path(builtBundle).filename().string();
    fs::copy(builtBundle, bundle, fs::copy_options::recursive);
    const std::string archive = bundle + "/Contents/Resources/Archive.dmg";
    // copy_file fails when its target exists, so an archive that came with the bundle goes first.
    fs::remove(archive);
    fs::copy_file(image, archive);
    return bundle + "/Contents/MacOS/" + fs::path(builtBundle).stem().string();
}

FreshHome::FreshHome() {
    const bool root = geteuid() == 0;
    top_ = root ? "/corvana-bench-XXXXXX" : platform::HomeDirectory() + "/corvana-bench-XXXXXX";
    // mkdtemp replaces the X's within top_ itself, so home_ can be derived only after this call.
    Require(mkdtemp(top_.data()) != nullptr, "mkdtemp");
    home_ = root ? top_ + "/root" : top_;
    fs::create_directories(home_ + "/Desktop");
    fs::create_directories(home_ + "/Library/Preferences");
}

FreshHome::~FreshHome() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(top_, ignored);
}

std::string FreshHome::applicationPath() const {
    return home_ + "/" + kVendorName + "/" + kProductName + "/" + kApplicationName;
}

std::string FreshHome::openedNotePath() const { return home_ + "/" + kOpenedNoteName; }

std::string FreshHome::versionRecordPath() const { return home_ + "/Library/Preferences/" + kVersionRecordName; }

}  // namespace installbench
