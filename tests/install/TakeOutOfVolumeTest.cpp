// Taking the package's items out of an attached volume: out of this user's own
// volume on the same file system they are moved, anywhere else copied, and
// either way what arrives is the tree of the image, the user's to change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "platform/Files.h"
#include "tests/install/InstallSandbox.h"
#include "tests/install/PackageImage.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::StatusOf;

struct Entry {
    mode_t mode;
    time_t modified;
    std::string content;  // a file's bytes, a link's target

    bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& entry, std::ostream* out) {
    *out << std::oct << entry.mode << std::dec << " " << entry.modified << " \"" << entry.content << "\"";
}
using Tree = std::map<std::string, Entry>;

Entry EntryAt(const std::string& path) {
    const struct stat status = StatusOf(path);
    Entry entry{status.st_mode, status.st_mtim.tv_sec, {}};
    if (S_ISREG(status.st_mode)) {
        entry.content = ReadFile(path);
    } else if (S_ISLNK(status.st_mode)) {
        entry.content = fs::read_symlink(path).string();
    }
    return entry;
}

// root itself as ".", and every entry below it by relative path.
Tree TreeOf(const std::string& root) {
    Tree tree{{".", EntryAt(root)}};
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        tree[item.path().lexically_relative(root).string()] = EntryAt(item.path().string());
    }
    return tree;
}

// As the user's own copy has it: each folder and file with its owner's write bit.
Tree OwnersTree(Tree tree) {
    for (auto& [path, entry] : tree) {
        if (!S_ISLNK(entry.mode)) {
            entry.mode |= S_IWUSR;
        }
    }
    return tree;
}

enum class From { OwnVolume, OtherFolder };
enum class To { SameFileSystem, OtherFileSystem };

struct TakeCase {
    const char* name;
    From from;
    To to;
    bool moved;
};
void PrintTo(const TakeCase& testCase, std::ostream* out) { *out << testCase.name; }

// App.app with a program, a data file, an empty folder and a link; Uninstall.app.
std::string MakeImage(const Sandbox& sandbox) {
    Package package;
    package.files = {{"App.app/Contents/MacOS/App", "app"},
                     {"App.app/Contents/Resources/data", "data"},
                     {"Uninstall.app/Contents/MacOS/Uninstall", "uninstall"}};
    package.prepare = [](const std::string& folder) {
        fs::create_symlink("Contents/MacOS/App", folder + "/InstallFiles/App.app/Program");
        fs::create_directories(folder + "/InstallFiles/App.app/Contents/Empty");
    };
    return MakePackageImage(sandbox.scratch(""), "package", package);
}

class VolumeTest : public testing::Test {
protected:
    void SetUp() override {
        mountPoint = *VolumesFolder() + "/Archive_test";
        ASSERT_TRUE(MountDiskImage(MakeImage(sandbox), mountPoint));
    }
    void TearDown() override { EXPECT_TRUE(UnmountDiskImage(mountPoint)); }

    std::string packageFiles() const { return mountPoint + "/InstallFiles"; }

    Sandbox sandbox;
    std::string mountPoint;
};

class TakeOutOfVolumeTest : public VolumeTest, public testing::WithParamInterface<TakeCase> {};

// /dev/shm is a file system of its own on Linux; nothing to compare against elsewhere.
std::optional<std::string> OtherFileSystemFolder(const std::string& than) {
    struct stat here {};
    struct stat there {};
    if (stat(than.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        return std::nullopt;
    }
    std::string folder = "/dev/shm/corvana-take-XXXXXX";
    return mkdtemp(folder.data()) ? std::optional<std::string>(folder) : std::nullopt;
}

TEST_P(TakeOutOfVolumeTest, GivesTheImagesTreeAsTheUsersOwn) {
    const TakeCase& testCase = GetParam();
    std::string source = packageFiles() + "/App.app";
    if (testCase.from == From::OtherFolder) {
        // The same read-only tree, outside the volumes folder.
        ASSERT_TRUE(platform::CopyItem(source, sandbox.scratch("App.app")));
        source = sandbox.scratch("App.app");
    }
    std::string destinationFolder = sandbox.temporaryFolder();
    std::optional<std::string> otherFileSystem;
    if (testCase.to == To::OtherFileSystem) {
        otherFileSystem = OtherFileSystemFolder(destinationFolder);
        if (!otherFileSystem) {
            GTEST_SKIP() << "no second file system at /dev/shm to copy across";
        }
        destinationFolder = *otherFileSystem;
    }
    const Tree image = TreeOf(source);
    const mode_t folderMode = StatusOf(packageFiles()).st_mode;
    const std::string destination = destinationFolder + "/App.app";

    EXPECT_TRUE(TakeOutOfVolume(source, destination));

    EXPECT_EQ(TreeOf(destination), OwnersTree(image));
    EXPECT_EQ(fs::exists(source), !testCase.moved);
    EXPECT_EQ(StatusOf(packageFiles()).st_mode, folderMode) << "the volume stays read-only";
    EXPECT_FALSE(TakeOutOfVolume(packageFiles() + "/Uninstall.app", destination)) << "the destination exists";
    if (otherFileSystem) {
        fs::remove_all(*otherFileSystem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, TakeOutOfVolumeTest,
    testing::Values(TakeCase{"OwnVolumeSameFileSystem", From::OwnVolume, To::SameFileSystem, true},
                    TakeCase{"OwnVolumeOtherFileSystem", From::OwnVolume, To::OtherFileSystem, false},
                    TakeCase{"FolderOutsideTheVolumes", From::OtherFolder, To::SameFileSystem, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of the volume with a second name (a hard link of the image) leaves with
// an inode of its own: nothing taken out shares one with what stays behind.
TEST_F(VolumeTest, FileWithASecondNameLeavesWithItsOwnInode) {
    const std::string program = packageFiles() + "/App.app/Contents/MacOS/App";
    const std::string secondName = packageFiles() + "/second-name";
    const mode_t folderMode = StatusOf(packageFiles()).st_mode;
    ASSERT_EQ(chmod(packageFiles().c_str(), 0755), 0);
    ASSERT_EQ(link(program.c_str(), secondName.c_str()), 0);
    ASSERT_EQ(chmod(packageFiles().c_str(), folderMode), 0);
    const Tree image = TreeOf(packageFiles() + "/App.app");
    const std::string destination = sandbox.temporaryFolder() + "/App.app";

    ASSERT_TRUE(TakeOutOfVolume(packageFiles() + "/App.app", destination));

    EXPECT_EQ(TreeOf(destination), OwnersTree(image));
    const struct stat taken = StatusOf(destination + "/Contents/MacOS/App");
    EXPECT_EQ(taken.st_nlink, 1u);
    EXPECT_NE(taken.st_ino, StatusOf(secondName).st_ino);
    EXPECT_EQ(ReadFile(secondName), "app");
    EXPECT_FALSE(fs::exists(packageFiles() + "/App.app")) << "moved, all but the one file";
}

// The volume grants no write permission, not even to its owner: the move gets
// what it needs for itself, and the volume keeps its modes.
TEST(TakeOutOfVolume, UnprivilegedUserMovesOutOfItsOwnVolume) {
    const Sandbox sandbox;
    const std::string image = MakeImage(sandbox);
    sandbox.handToNobody();
    const std::string destination = sandbox.temporaryFolder() + "/App.app";

    const int status = testsupport::RunAsNobody([&] {
        const std::string mountPoint = VolumesFolder().value_or("") + "/Archive_test";
        if (!MountDiskImage(image, mountPoint)) return 1;
        const mode_t folderMode = StatusOf(mountPoint + "/InstallFiles").st_mode;
        const bool taken = TakeOutOfVolume(mountPoint + "/InstallFiles/App.app", destination);
        const bool moved = !fs::exists(mountPoint + "/InstallFiles/App.app");
        const bool readOnly = StatusOf(mountPoint + "/InstallFiles").st_mode == folderMode && (folderMode & 0222) == 0;
        const bool writable = access((destination + "/Contents/MacOS").c_str(), W_OK) == 0;
        if (!UnmountDiskImage(mountPoint)) return 2;
        return taken && moved && readOnly && writable ? 0 : 3;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(destination + "/Contents/MacOS/App"), "app");
    EXPECT_EQ(OwnerOf(destination + "/Contents/MacOS/App"), testsupport::NobodyUid());
}

}  // namespace
}  // namespace installtest
