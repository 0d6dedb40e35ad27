#pragma once

#include <string>

// What the install benchmark installs and where.
namespace installbench {

// The names that the benchmark's package gives.
inline constexpr const char* kVendorName = "BenchVendor";
inline constexpr const char* kProductName = "BenchProduct";
inline constexpr const char* kApplicationName = "Big.app";
inline constexpr const char* kVersionRecordName = "bench.version.plist";
inline constexpr const char* kPackageVersion = "2.0.0.0";
// The installed application, when opened, writes the time (seconds since the
// epoch) into this file of the home folder.
inline constexpr const char* kOpenedNoteName = "application-opened-at";

// A package folder of totalBytes in fileCount files of pseudo-random bytes (so
// that nothing compresses or deduplicates), 100 to a folder, below
// InstallFiles/Big.app, with an installation description that tracks versions
// as the launcher's own package does. Big.app is a program that notes when it
// was opened (kOpenedNoteName).
void MakePackage(const std::string& folder, long totalBytes, int fileCount);

// A copy of the built installer bundle whose archive is image; answers the
// installer's executable.
std::string MakeInstallerBundle(const std::string& builtBundle, const std::string& image, const std::string& folder);

// A fresh home folder whose third path element is this user, as the installation
// expects, with "Desktop" and "Library/Preferences"; removed with all it holds
// when the object goes.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    const std::string& path() const { return home_; }
    std::string applicationPath() const;
    std::string versionRecordPath() const;
    std::string openedNotePath() const;

private:
    std::string top_;
    std::string home_;
};

}  // namespace installbench
