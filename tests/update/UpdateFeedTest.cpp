// The second update feed that the build makes (dist/server-update): it announces
// the next version, and the installer in its updater image, the package inside
// that installer and the programs in the package are all of that version.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Common/VersionString.h"
#include "Corvana/UpdateChecker.h"
#include "platform/Plist.h"
#include "tests/support/TestSupport.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/url/LoopbackServer.h"

namespace updatetest {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

const std::string kNext = CORVANA_TEST_NEXT_VERSION;
const std::string kProduct = CORVANA_TEST_PRODUCT_VERSION;

std::string Feed() { return testsupport::DistDir() + "/server-update"; }

// An image attached read-only at a mount point of its own while the object lives.
class Attachment {
public:
    Attachment(const std::string& image, std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
        const auto result = testsupport::RunProgram(DISK_IMAGE_TOOL, {"attach", image, "-mountpoint", mountPoint_});
        attached_ = result.exitStatus == 0;
        EXPECT_TRUE(attached_) << image << ": " << result.output;
    }
    ~Attachment() {
        if (attached_) testsupport::RunProgram(DISK_IMAGE_TOOL, {"detach", mountPoint_});
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    bool attached() const { return attached_; }
    std::string operator/(const std::string& relative) const { return mountPoint_ + "/" + relative; }

private:
    std::string mountPoint_;
    bool attached_ = false;
};

std::optional<std::string> TextIn(const std::string& plist, const std::string& key) {
    const auto dictionary = platform::ReadPropertyListDictionary(plist);
    return dictionary ? platform::StringForKey(*dictionary, key) : std::nullopt;
}

// The bundle is of the next version, and its program is the one the build made.
void ExpectNextVersionOf(const std::string& bundle, const std::string& name) {
    SCOPED_TRACE(bundle);
    const std::string info = bundle + "/Contents/Info.plist";
    EXPECT_EQ(TextIn(info, "CFBundleShortVersionString"), kNext);
    EXPECT_EQ(TextIn(info, "CFBundleVersion"), kNext);
    EXPECT_EQ(TextIn(info, "CFBundleExecutable"), name);
    const std::string program = "/Contents/MacOS/" + name;
    EXPECT_EQ(fs::status(bundle + program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(ReadFile(bundle + program) == ReadFile(testsupport::DistDir() + "/" + name + ".app" + program))
        << "not the built " << name;
}

TEST(UpdateFeedTest, AnnouncesTheNextVersionBare) {
    EXPECT_TRUE(IsValidVersionString(kNext)) << kNext;
    EXPECT_EQ(CompareVersionString(kNext, kProduct), 1);
    EXPECT_EQ(ReadFile(Feed() + "/CorvanaVersion.txt"), kNext);
    EXPECT_TRUE(ReadFile(Feed() + "/VelquinClient.dmg") == ReadFile(testsupport::DistDir() + "/VelquinClient.dmg"));
}

TEST(UpdateFeedTest, UpdaterImageHoldsTheNextInstallerWithTheNextPackage) {
    testsupport::TemporaryFolder mounts;
    const Attachment updater(Feed() + "/CorvanaUpdater_" + kNext + ".dmg", mounts / "updater");
    ASSERT_TRUE(updater.attached());
    const std::string installer = updater / "SetupCorvana.app";
    ExpectNextVersionOf(installer, "SetupCorvana");
    EXPECT_EQ(TextIn(installer + "/Contents/Resources/install_settings.plist", "Version"), kNext);
    EXPECT_TRUE(fs::is_regular_file(installer + "/Contents/Helpers/corvana-diskimage"));

    const Attachment package(installer + "/Contents/Resources/Archive.dmg", mounts / "package");
    ASSERT_TRUE(package.attached());
    EXPECT_EQ(TextIn(package / "install_settings.plist", "Version"), kNext);
    ExpectNextVersionOf(package / "InstallFiles/Corvana.app", "Corvana");
    ExpectNextVersionOf(package / "InstallFiles/UninstallCorvana.app", "UninstallCorvana");
}

// The launcher of the product version, asking the update server tool that serves
// the feed, is offered the next version.
TEST(UpdateFeedTest, LauncherOfTheProductVersionIsOfferedTheNextOne) {
    const LauncherSandbox sandbox;
    const testsupport::UpdateServerProcess tool(UPDATE_SERVER_TOOL, Feed());
    sandbox.setSetting("VersionFile", tool.url("/CorvanaVersion.txt"));
    sandbox.writeVersionRecord(XmlPlist(platform::PlistDictionary{{"Version", kProduct}}));
    RecordingDelegate delegate;
    UpdateChecker checker(delegate);
    EXPECT_EQ(checker.versionCheck(), VersionCheckResult::UpdateAvailable);
    EXPECT_EQ(checker.version(), kNext);
}

}  // namespace
}  // namespace updatetest
