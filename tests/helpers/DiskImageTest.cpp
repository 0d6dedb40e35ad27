/*
 * Tests mounting and unmounting of disk images through the command-line tool that the program
 * finds among its main bundle's helpers. MainBundleWithTool makes a temporary bundle the main one,
 * so each test decides what stands at the tool's path: a script that records its arguments,
 * nothing at all, or the real tool. The script shows how the calls and exit statuses are
 * translated, and the real tool shows that files become readable at the mount point and go away
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Common/SystemHelpers.h"
#include "platform/Bundle.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// A bundle in a temporary folder that stands in for the running program's own,
// with the disk-image tool among its helpers.
class MainBundleWithTool {
public:
    // Makes the helpers folder but puts no tool in it; a test that wants one writes it to tool().
    // The folder object must outlive this one, which holds its path alone.
    explicit MainBundleWithTool(const TemporaryFolder& folder) : bundle_(folder / "Host.app") {
        fs::create_directories(helpers());
        platform::Bundle::SetMainBundlePathForTesting(bundle_);
    }
    // The main bundle is a setting of the whole process. Left in place, it would point later tests
    // at a folder that no longer exists.
    ~MainBundleWithTool() { platform::Bundle::SetMainBundlePathForTesting(std::nullopt); }
    MainBundleWithTool(const MainBundleWithTool&) = delete;
    MainBundleWithTool& operator=(const MainBundleWithTool&) = delete;

    std::string helpers() const { return bundle_ + "/Contents/Helpers"; }
    std::string tool() const { return helpers() + "/corvana-diskimage"; }

private:
    std::string bundle_;
};

TEST(DiskImageToolPath, LivesAmongTheMainBundlesHelpers) {
    TemporaryFolder folder;
    const MainBundleWithTool host(folder);
    EXPECT_EQ(DiskImageToolPath(), host.tool());
}

// A tool that writes down its arguments and answers the status it is told to.
TEST(MountDiskImage, PassesTheToolsVerbsAndAnswersItsStatus) {
    TemporaryFolder folder;
    const MainBundleWithTool host(folder);
    const std::string arguments = folder / "arguments";
    const std::string status = folder / "status";
    // One argument is written per line, so "my image.dmg" on a line of its own shows that the
    // space did not split it. The exit status is read from a file at each run, which lets one
    // script serve both rounds.
    helperstest::WriteScript(host.tool(),
                             "printf '%s\\n' \"$@\" > \"" + arguments + "\"; exit $(cat \"" + status + "\")");

    const std::string image = folder / "my image.dmg";
    const std::string mountPoint = folder / "Archive_1";
    // With "0" both calls must be true; with "3" the tool still gets the same arguments, but both
    // must be false.
    for (const char* answer : {"0", "3"}) {
        SCOPED_TRACE(answer);
        const bool succeeds = std::string(answer) == "0";
        WriteFile(status, answer);
        EXPECT_EQ(MountDiskImage(image, mountPoint), succeeds);
        EXPECT_EQ(ReadFile(arguments), "attach\n" + image + "\n-mountpoint\n" + mountPoint + "\n-nobrowse\n");
        EXPECT_EQ(UnmountDiskImage(mountPoint), succeeds);
        EXPECT_EQ(ReadFile(arguments), "detach\n" + mountPoint + "\n");
    }
}

TEST(MountDiskImage, NoToolIsFalse) {
    TemporaryFolder folder;
    const MainBundleWithTool host(folder);
    EXPECT_FALSE(MountDiskImage(folder / "image.dmg", folder / "mount"));
    EXPECT_FALSE(UnmountDiskImage(folder / "mount"));
}

#ifdef CORVANA_TEST_DISKIMAGE_TOOL
TEST(MountDiskImage, AttachesAndDetachesARealImage) {
    TemporaryFolder folder;
    const MainBundleWithTool host(folder);
    // copy_file carries the permission bits over, so the copy can be executed like the original.
    fs::copy_file(CORVANA_TEST_DISKIMAGE_TOOL, host.tool());

    fs::create_directories(folder / "source/InstallFiles");
    WriteFile(folder / "source/InstallFiles/readme.txt", "inside the image");
    const std::string image = folder / "Archive.dmg";
    int exitStatus = -1;
    ASSERT_TRUE(ExecTask(host.tool(), std::vector<std::string>{"create", "-srcfolder", folder / "source", image},
                         &exitStatus, nullptr));
    ASSERT_EQ(exitStatus, 0);

    const std::optional<std::string> volumes = VolumesFolder();
    ASSERT_TRUE(volumes);
    // The volumes folder is outside the temporary folder and may be shared with other runs; the
    // fresh UUID keeps the mount points apart.
    const std::string mountPoint = *volumes + "/Archive_" + GenerateUUID();
    ASSERT_TRUE(MountDiskImage(image, mountPoint));
    EXPECT_EQ(ReadFile(mountPoint + "/InstallFiles/readme.txt"), "inside the image");
    EXPECT_TRUE(UnmountDiskImage(mountPoint));
    EXPECT_FALSE(fs::exists(mountPoint + "/InstallFiles/readme.txt"));

    EXPECT_FALSE(MountDiskImage(folder / "missing.dmg", mountPoint));
    // Clears whatever the failed mount may have left at the mount point. The answer does not
    // matter, since there may be nothing to detach.
    UnmountDiskImage(mountPoint);
}
#else
TEST(MountDiskImage, AttachesAndDetachesARealImage) {
    // Fails instead of skipping, so a build without the tool cannot look as if the real image had
    // been tested.
    FAIL() << "the disk-image tool (target corvana_diskimage) is not part of this build";
}
#endif

}  // namespace
