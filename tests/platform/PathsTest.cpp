/*
 * Checks two groups of path functions. The first works on text alone and is compared with a table
 * and fixed cases. The second picks the temporary, home and volumes folders from the environment,
 * the password database and the state of the file system. Those tests set variables through
 * ScopedEnvironment, build good and bad folders at the expected path, and ask again after each
 * change. Handing folders to nobody and running code as nobody takes root.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;

using testsupport::ScopedEnvironment;

// One input path and the result expected from each of the four functions. The table fills the
// fields by position, so their order here is the order of the strings in a row.
struct PathCase {
    std::string path;
    std::string last;
    std::string deletingLast;
    std::string extension;
    std::string deletingExtension;
};

class PathTextOperations : public testing::TestWithParam<PathCase> {};

TEST_P(PathTextOperations, MatchFrameworkSemantics) {
    const PathCase& c = GetParam();
    EXPECT_EQ(LastPathComponent(c.path), c.last);
    EXPECT_EQ(DeletingLastPathComponent(c.path), c.deletingLast);
    EXPECT_EQ(PathExtension(c.path), c.extension);
    EXPECT_EQ(DeletingPathExtension(c.path), c.deletingExtension);
}

// Trailing and doubled slashes are ignored, so "/tmp//lock/" has the last part "lock" and the
// parent "/tmp". The root is its own last part and its own parent. A leading dot starts no
// extension, nor does a dot in a folder name, as in "/a.b/c". Of two extensions only the last
// counts: "b.tar.gz" gives "gz" and leaves "b.tar".
INSTANTIATE_TEST_SUITE_P(
    Table, PathTextOperations,
    testing::Values(PathCase{"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch"},
                    PathCase{"/tmp//lock/", "lock", "/tmp", "", "/tmp/lock"}, PathCase{"/tmp/", "tmp", "/", "", "/tmp"},
                    PathCase{"/", "/", "/", "", "/"}, PathCase{"scratch.tiff", "scratch.tiff", "", "tiff", "scratch"},
                    PathCase{"", "", "", "", ""}, PathCase{"/a/.hidden", ".hidden", "/a", "", "/a/.hidden"},
                    PathCase{"/a.b/c", "c", "/a.b", "", "/a.b/c"},
                    PathCase{"X.app/Contents/", "Contents", "X.app", "", "X.app/Contents"},
                    PathCase{"a/b.tar.gz", "b.tar.gz", "a", "gz", "a/b.tar"}, PathCase{"a/..", "..", "a", "", "a/.."}));

// One slash joins the two parts however many they bring along, and an empty side adds none, so a
// relative name stays relative.
TEST(PathsTest, AppendPathComponentCollapsesSeparators) {
    EXPECT_EQ(AppendPathComponent("/tmp/", "x"), "/tmp/x");
    EXPECT_EQ(AppendPathComponent("/tmp", "/x/"), "/tmp/x");
    EXPECT_EQ(AppendPathComponent("/", "x"), "/x");
    EXPECT_EQ(AppendPathComponent("", "x"), "x");
    EXPECT_EQ(AppendPathComponent("a", ""), "a");
}

// The number of parts is the number of slashes plus one: "a//b/" has three slashes and gives four
// parts, and an empty text gives one empty part.
TEST(PathsTest, SplitAtSlashKeepsEmptyParts) {
    EXPECT_EQ(SplitAtSlash("/Users/name"), (std::vector<std::string>{"", "Users", "name"}));
    EXPECT_EQ(SplitAtSlash("a//b/"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(SplitAtSlash(""), (std::vector<std::string>{""}));
}

TEST(PathsTest, SinglePathComponent) {
    EXPECT_TRUE(IsSinglePathComponent("Corvana.app"));
    EXPECT_TRUE(IsSinglePathComponent("..."));
    // The length 3 is needed for the last entry: without it the string would end at the NUL and be
    // "a", which is a good component.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsSinglePathComponent(bad)) << bad;
    }
}

TEST(PathsTest, TemporaryDirectoryEndsWithSlash) {
    {
        ScopedEnvironment tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(TemporaryDirectory(), "/var/tmp/");
    }
    {
        ScopedEnvironment tmp("TMPDIR", "/x/");
        EXPECT_EQ(TemporaryDirectory(), "/x/");
    }
}

// Without TMPDIR every user has a folder of their own below the shared /tmp:
// private, and never one that another user made or a link put there. One test,
// since both halves use nobody's one folder name.
TEST(PathsTest, WithoutTmpdirTheTemporaryFolderIsTheUsersOwnAndNoOneElses) {
    ScopedEnvironment tmp("TMPDIR", nullptr);
    // A folder left by an earlier run would be found instead of made, and the first half is about
    // making it.
    std::filesystem::remove_all("/tmp/corvana-" + std::to_string(testsupport::NobodyUid()));
    // The function run as nobody reports by number: 1 for a wrong or missing folder, 2 for a wrong
    // kind, owner or mode, 3 when a second call answers differently.
    const int status = testsupport::RunAsNobody([] {
        const std::string own = "/tmp/corvana-" + std::to_string(geteuid());
        const std::string folder = TemporaryDirectory();
        struct stat status {};
        // lstat looks at the name itself, so a link to a good folder would not pass as a folder
        // here.
        if (folder != own + "/" || lstat(own.c_str(), &status) != 0) return 1;
        if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 07777) != 0700) return 2;
        return TemporaryDirectory() == folder ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    std::filesystem::remove_all("/tmp/corvana-" + std::to_string(testsupport::NobodyUid()));

    const std::string taken = "/tmp/corvana-" + std::to_string(testsupport::NobodyUid());
    std::filesystem::remove_all(taken);
    // Made by another user (here root) before nobody first needs it.
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022. With the full
    // 0777 nobody could write here, so only the owner speaks against the folder.
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
    const int takenStatus = testsupport::RunAsNobody([&taken] {
        const std::string folder = TemporaryDirectory();
        struct stat status {};
        // A search with rfind from position 0 can match only at the start, so this asks whether
        // the folder is the taken name followed by a dash and more.
        if (folder.rfind(taken + "-", 0) != 0 || folder.back() != '/') return 1;
        if (lstat(folder.c_str(), &status) != 0 || status.st_uid != geteuid() || (status.st_mode & 077) != 0) return 2;
        const bool same = TemporaryDirectory() == folder;  // the same folder for the whole process
        // Removed in here because the rest of the name is known only to this function, and only
        // after the second call has had its answer.
        rmdir(folder.c_str());
        return same ? 0 : 3;
    });
    EXPECT_EQ(takenStatus, 0);
    std::filesystem::remove_all(taken);
    // The target is an existing folder, so code that followed the link would find one. An answer
    // with the longer name shows that the link itself was noticed.
    ASSERT_EQ(symlink("/var/tmp", taken.c_str()), 0);  // a link put in its place
    EXPECT_EQ(testsupport::RunAsNobody([&taken] {
                  const std::string folder = TemporaryDirectory();
                  rmdir(folder.c_str());
                  return folder.rfind(taken + "-", 0) == 0 ? 0 : 1;
              }),
              0);
    std::filesystem::remove(taken);
}

TEST(PathsTest, HomeDirectoryFromEnvironmentElsePasswordDatabase) {
    {
        ScopedEnvironment home("HOME", "/home/someone/");
        EXPECT_EQ(HomeDirectory(), "/home/someone");
    }
    // The variable is gone now, so the expected folder comes from the record of the effective
    // user.
    ScopedEnvironment home("HOME", nullptr);
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(HomeDirectory(), entry->pw_dir);
}

TEST(PathsTest, VolumesDirectoryIsPrivateAndRefusesAForeignOrOpenFolder) {
    testsupport::TemporaryFolder runtime;
    // The runtime folder has to be private for it to be used at all; the next test shows what an
    // open one leads to.
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string expected = runtime / "corvana-volumes";

    const auto created = VolumesDirectory();
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, expected);
    struct stat status {};
    ASSERT_EQ(lstat(expected.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(VolumesDirectory(), created);  // an existing private folder is fine

    // From here on each step puts a different bad thing at the same path: an open mode, a link,
    // another owner. The call gives an error and does not repair it or move elsewhere.
    ASSERT_EQ(chmod(expected.c_str(), 0755), 0);
    EXPECT_FALSE(VolumesDirectory().has_value());

    ASSERT_EQ(rmdir(expected.c_str()), 0);
    testsupport::TemporaryFolder elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), expected.c_str()), 0);
    EXPECT_FALSE(VolumesDirectory().has_value());

    ASSERT_EQ(unlink(expected.c_str()), 0);
    ASSERT_EQ(mkdir(expected.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only reason left to refuse it.
    ASSERT_EQ(chown(expected.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
    EXPECT_FALSE(VolumesDirectory().has_value());
}

TEST(PathsTest, VolumesDirectoryIgnoresARuntimeFolderThatIsNotOurs) {
    testsupport::TemporaryFolder runtime;
    // An open runtime folder is no error, unlike an open volumes folder inside a good one: the
    // answer moves to a folder in /tmp that carries the user's number.
    ASSERT_EQ(chmod(runtime.path().c_str(), 0777), 0);
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    const auto volumes = VolumesDirectory();
    ASSERT_TRUE(volumes.has_value());
    EXPECT_EQ(*volumes, "/tmp/corvana-volumes-" + std::to_string(geteuid()));
}

}  // namespace
