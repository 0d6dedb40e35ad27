/*
 * Tests UpdateApplication, which copies SetupCorvana.app out of a disk image into a working folder
 * and reports the path of the copy. A test builds its images with updaterImage, runs one or more
 * updates inside the sandbox, then compares the return value, the copied program and what is left
 * over. Success is 0, and the failures tried here give 1.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "Common/UpdateApplication.h"
#include "tests/install/InstallSandbox.h"
#include "tests/install/PackageImage.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The paths are put together here and not taken from the update's answer, so a copy that lands
// anywhere else makes the tests fail.
class UpdateTest : public testing::Test {
protected:
    // An updater image: "SetupCorvana.app" with an executable saying text, or
    // no installer at all.
    std::string updaterImage(const std::string& name, const std::optional<std::string>& text) {
        // Folder and image share the name: "first" gives first.content and first.dmg. Two images
        // in one test therefore need different names, or their contents would mix.
        const std::string folder = sandbox.scratch(name + ".content");
        fs::create_directories(folder);
        if (text) {
            fs::create_directories(folder + "/SetupCorvana.app/Contents/MacOS");
            WriteFile(folder + "/SetupCorvana.app/Contents/MacOS/SetupCorvana", *text, 0755);
        } else {
            WriteFile(folder + "/ReadMe.txt", "no installer here");
        }
        const std::string image = sandbox.scratch(name + ".dmg");
        MakeImageOf(folder, image);
        return image;
    }
    std::string workingFolder() const { return sandbox.temporaryFolder() + "/Corvana"; }
    std::string installerCopy() const { return workingFolder() + "/SetupCorvana.app"; }
    std::string copiedProgram() const { return installerCopy() + "/Contents/MacOS/SetupCorvana"; }
    // Nothing attached and no private copy: at most the working folder remains.
    void expectOnlyTheWorkingFolder() const {
        // An empty list passes too, which covers an update that made no working folder.
        for (const std::string& item : sandbox.leftovers()) {
            EXPECT_EQ(item, "tmp/Corvana");
        }
    }

    Sandbox sandbox;
};

TEST_F(UpdateTest, CopiesTheInstallerOutAndReplacesAnEarlierCopy) {
    std::optional<std::string> installerPath;
    const std::string first = updaterImage("first", "first installer");
    const std::string firstBefore = ReadFile(first);
    ASSERT_EQ(UpdateApplication(first, &installerPath), 0);
    EXPECT_EQ(installerPath, installerCopy());
    EXPECT_EQ(ReadFile(copiedProgram()), "first installer");
    EXPECT_EQ(fs::status(copiedProgram()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(ReadFile(first), firstBefore) << "the downloaded image is only read";
    // The second image has no such file, so it disappears only if the earlier copy is replaced as
    // a whole and not just written over.
    WriteFile(installerCopy() + "/left-from-earlier", "x");

    // Cleared so that the next check cannot pass on the value of the first update.
    installerPath.reset();
    ASSERT_EQ(UpdateApplication(updaterImage("second", "second installer"), &installerPath), 0);
    EXPECT_EQ(installerPath, installerCopy());
    EXPECT_EQ(ReadFile(copiedProgram()), "second installer");
    EXPECT_FALSE(fs::exists(installerCopy() + "/left-from-earlier"));
    EXPECT_TRUE(fs::exists(first));
    expectOnlyTheWorkingFolder();
}

// The descriptor of the image that was checked: a path renamed over afterwards
// does not change what is attached.
TEST_F(UpdateTest, CopiesTheInstallerOutOfTheOpenImageWhateverThePathNamesNow) {
    const std::string image = updaterImage("checked", "checked installer");
    const int checked = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(checked, 0);
    const std::string intruder = updaterImage("intruder", "intruding installer");
    // The rename changes what the path names, not the file that is open: the path now leads to the
    // intruder, the descriptor still to the checked image.
    ASSERT_EQ(std::rename(intruder.c_str(), image.c_str()), 0);

    std::optional<std::string> installerPath;
    EXPECT_EQ(UpdateApplication(image, &installerPath, checked), 0);
    EXPECT_EQ(ReadFile(copiedProgram()), "checked installer");
    // Seeking by 0 from the current position moves nothing and returns the offset. A read through
    // this descriptor, or through a duplicate that shares its offset, would have moved it away
    // from 0.
    EXPECT_EQ(::lseek(checked, 0, SEEK_CUR), 0) << "the caller's descriptor is left where it was";
    ::close(checked);
    expectOnlyTheWorkingFolder();
}

// The image attaches but holds only a text file, so the update fails after the path was set. An
// image that cannot be attached fails earlier and leaves the path as it was.
TEST_F(UpdateTest, ImageWithoutTheInstaller) {
    std::optional<std::string> installerPath;
    EXPECT_EQ(UpdateApplication(updaterImage("empty", std::nullopt), &installerPath), 1);
    EXPECT_EQ(installerPath, installerCopy()) << "set as soon as the image was attached";
    EXPECT_FALSE(fs::exists(installerCopy()));
    expectOnlyTheWorkingFolder();
}

TEST_F(UpdateTest, ImagesThatCannotBeAttachedLeaveThePathAlone) {
    const std::string damaged = sandbox.scratch("damaged.dmg");
    WriteFile(damaged, std::string(10000, '\x7f'));
    for (const std::string& image : {damaged, sandbox.scratch("missing.dmg")}) {
        SCOPED_TRACE(image);
        std::optional<std::string> installerPath = "untouched";
        EXPECT_EQ(UpdateApplication(image, &installerPath), 1);
        EXPECT_EQ(installerPath, "untouched");
        // Stricter than expectOnlyTheWorkingFolder: when nothing was attached, not even the
        // working folder may have been made.
        EXPECT_EQ(sandbox.leftovers(), std::vector<std::string>{});
    }
}

// A working folder that is not this user's own real, private-enough folder is
// refused: someone else could change the installer between copy and start.
TEST_F(UpdateTest, WorkingFolderThatIsNotOursAlone) {
    const std::string image = updaterImage("updater", "installer");
    const std::string elsewhere = sandbox.scratch("elsewhere");
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<void()> make;
    } const cases[] = {
        {"a file", [&] { WriteFile(workingFolder(), "not a folder"); }},
        {"a link", [&] { fs::create_directory_symlink(elsewhere, workingFolder()); }},
        {"writable by others",
         [&] {
             fs::create_directory(workingFolder());
             // create_directory leaves the mode to the umask, which commonly takes away the write
             // bits of others, so 0777 has to be set explicitly.
             chmod(workingFolder().c_str(), 0777);
         }},
        {"someone else's",
         [&] {
             fs::create_directory(workingFolder());
             ASSERT_EQ(chown(workingFolder().c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (geteuid() != 0 && std::string(testCase.name) == "someone else's") {
            continue;  // only root can give a folder away
        }
        // Each case needs the place empty. For the link of an earlier case, remove_all deletes the
        // link itself and not its target, so elsewhere stays for the check below.
        fs::remove_all(workingFolder());
        testCase.make();
        std::optional<std::string> installerPath;
        EXPECT_EQ(UpdateApplication(image, &installerPath), 1);
        // The path is set although the copy is refused, because the image itself could be
        // attached.
        EXPECT_EQ(installerPath, installerCopy());
        // A copy that followed the link would have ended up here.
        EXPECT_FALSE(fs::exists(elsewhere + "/SetupCorvana.app"));
        expectOnlyTheWorkingFolder();
    }
}

TEST_F(UpdateTest, MadeWorkingFolderIsPrivate) {
    std::optional<std::string> installerPath;
    ASSERT_EQ(UpdateApplication(updaterImage("updater", "installer"), &installerPath), 0);
    struct stat status {};
    // lstat does not follow links, so the mode is that of the item at this very place. The next
    // line compares all nine permission bits, so any right for group or others fails.
    ASSERT_EQ(lstat(workingFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// The next update, as the same unprivileged user, can replace the copy that the
// previous one took out of its read-only volume.
TEST_F(UpdateTest, UnprivilegedUserReplacesItsEarlierCopy) {
    const std::string first = updaterImage("first", "first installer");
    const std::string second = updaterImage("second", "second installer");
    // Both images are built before the folder changes hands, so only the updates themselves run as
    // nobody.
    sandbox.handToNobody();

    const int status = testsupport::RunAsNobody([&] {
        std::optional<std::string> installerPath;
        // The second update runs only after the first returned 0, so a status of 0 means that both
        // succeeded.
        return UpdateApplication(first, &installerPath) == 0 && UpdateApplication(second, &installerPath) == 0 ? 0 : 1;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(copiedProgram()), "second installer");
    expectOnlyTheWorkingFolder();
}

}  // namespace
}  // namespace installtest
