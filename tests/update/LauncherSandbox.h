#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Corvana/UpdateCheckerDelegate.h"
#include "platform/Plist.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace updatetest {

// The launcher as the update checker sees it, for one test: the main bundle is a
// copy of the built launcher bundle (its Info.plist, resources and helpers, so
// the disk-image tool is found), and HOME, TMPDIR and XDG_RUNTIME_DIR point at
// fresh folders of the test's own. The copy carries no "PackagePublicKey": its
// downloads are not verified unless a test sets one.
class LauncherSandbox {
public:
    LauncherSandbox();
    LauncherSandbox(const LauncherSandbox&) = delete;
    LauncherSandbox& operator=(const LauncherSandbox&) = delete;

    // Sets one key of the bundle's Settings.plist; nothing removes it.
    void setSetting(const std::string& key, const std::optional<std::string>& value) const;
    // Where the shipped "VersionFileLocal" setting puts the version record.
    std::string versionRecordPath() const;
    // Writes the version record as these bytes; nothing: no record at all.
    void writeVersionRecord(const std::optional<std::string>& bytes) const;
    // Where the shipped "ReleaseManifestLocal" setting keeps the highest serial
    // accepted (below the home folder that HOME names now), and that record as if
    // a manifest of this serial had been accepted.
    std::string acceptedSerialPath() const;
    void writeAcceptedSerial(std::uint64_t serial) const;
    std::optional<std::uint64_t> acceptedSerial() const;

    const std::string& temporaryFolder() const { return temporary_; }
    std::string scratch(const std::string& name) const { return scratch_ / name; }
    // The entries of the temporary folder and of the volumes folder, as
    // "tmp/<name>" and "volumes/<name>".
    std::vector<std::string> leftovers() const;
    // `corvana-diskimage create` of the folder; fails the test when the tool fails.
    void makeImage(const std::string& sourceFolder, const std::string& image) const;

private:
    testsupport::TemporaryFolder scratch_;
    testsupport::TestBundle bundle_{"Corvana"};
    std::string home_;
    std::string temporary_;
    std::string runtime_;
    testsupport::ScopedEnvironment homeVariable_;
    testsupport::ScopedEnvironment temporaryVariable_;
    testsupport::ScopedEnvironment runtimeVariable_;
};

// Keeps every report it receives.
class RecordingDelegate : public UpdateCheckerDelegate {
public:
    void download(UpdateReport report) override { reports.push_back(report); }
    std::vector<UpdateReport> reports;
};

// Serves the main thread's run loop through Qt until nothing is left to serve
// (at most for the limit, which fails the test), then goes on serving Qt's events
// for a short while so that anything arriving late is seen too.
void RunMainLoopUntilIdle(int limitMilliseconds = 30000);

// Property-list bytes: XML of the value, and the binary form of a dictionary of texts.
std::string XmlPlist(const platform::PlistValue& value);
std::string BinaryPlist(const std::map<std::string, std::string>& texts);

bool Contains(const std::string& text, const std::string& part);

}  // namespace updatetest
