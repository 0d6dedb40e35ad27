/*
 * Checks the file operations on real trees: queries, copying, moving, removing, listing, reading
 * and the errors they report. Most of the larger tests start from one sample tree with fixed
 * modes, times and links, and compare a copy with its original entry by entry. Cases about
 * permissions are run as nobody on items that root owns, so the folders involved are first opened
 * to other users. Such a run hands back a plain number, which the test then compares.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::StatusOf;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// Stamps the item at the path itself, even when it is a link. A failed assertion here leaves only
// this helper, and the calling test goes on.
void SetModificationTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Folders list their entries in no fixed order, so listings are sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// tree/{file (0751), empty/, sub/{deep (0600)}, link -> file, dangling -> nowhere}
void MakeSampleTree(const std::string& root) {
    ASSERT_TRUE(CreateDirectory(root));
    WriteFile(root + "/file", "contents", 0751);
    ASSERT_TRUE(CreateDirectory(root + "/empty"));
    ASSERT_TRUE(CreateDirectory(root + "/sub"));
    WriteFile(root + "/sub/deep", "deep", 0600);
    ASSERT_TRUE(CreateSymbolicLink(root + "/link", "file"));
    ASSERT_TRUE(CreateSymbolicLink(root + "/dangling", "/nonexistent/target"));
    // The three times differ, so a link that received its target's time, or the reverse, is
    // noticed.
    SetModificationTime(root + "/file", 1000000);
    SetModificationTime(root + "/link", 2000000);
    // This has to follow the writing of sub/deep: a new entry changes the folder's time, and 0555
    // bars an ordinary user from adding one. A copier faces the same order and must fill a folder
    // before giving it its final mode and time.
    ASSERT_EQ(chmod((root + "/sub").c_str(), 0555), 0);
    SetModificationTime(root + "/sub", 3000000);
}

// Compares names, types, permissions, times in whole seconds and the contents of regular files.
// The two roots themselves are not compared, since Subpaths lists only what lies below them. The
// copy must contain the sample tree's dangling link, which is read at the end.
void ExpectSameTree(const std::string& original, const std::string& copy) {
    const auto originalEntries = Subpaths(original);
    ASSERT_TRUE(originalEntries.has_value());
    // A copy that cannot be listed counts as an empty one, so it shows up as a difference instead
    // of an access to a missing value.
    EXPECT_EQ(Sorted(*originalEntries), Sorted(Subpaths(copy).value_or(std::vector<std::string>{})));
    for (const std::string& relative : *originalEntries) {
        const struct stat a = StatusOf(original + "/" + relative);
        const struct stat b = StatusOf(copy + "/" + relative);
        EXPECT_EQ(a.st_mode, b.st_mode) << relative;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(ReadFile(original + "/" + relative), ReadFile(copy + "/" + relative));
        }
    }
    // readlink adds no terminator; the zeroed array and the one byte held back supply it.
    char target[256] = {};
    ASSERT_GT(readlink((copy + "/dangling").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/nonexistent/target");
}

TEST(FilesTest, ExistenceQueriesTellLinksFromTargets) {
    TemporaryFolder folder;
    WriteFile(folder / "file", "x");
    ASSERT_TRUE(CreateSymbolicLink(folder / "to-folder", folder.path()));
    ASSERT_TRUE(CreateSymbolicLink(folder / "dangling", folder / "missing"));
    // Starts as true so that the check below proves the call wrote false for a file.
    bool isDirectory = true;
    EXPECT_TRUE(FileExists(folder / "file", &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(FileExists(folder / "to-folder", &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_TRUE(IsDirectory(folder / "to-folder"));
    EXPECT_TRUE(IsSymbolicLink(folder / "to-folder"));
    // FileExists follows the link to its missing target and says no, while ItemExists asks about
    // the name itself and says yes.
    EXPECT_FALSE(FileExists(folder / "dangling"));
    EXPECT_TRUE(ItemExists(folder / "dangling"));
    EXPECT_FALSE(ItemExists(folder / "missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(CreateDirectory(folder / "file"));
}

TEST(FilesTest, CopyItemKeepsModesTimesAndLinks) {
    TemporaryFolder folder;
    MakeSampleTree(folder / "tree");
    ASSERT_TRUE(CopyItem(folder / "tree", folder / "copy"));
    ExpectSameTree(folder / "tree", folder / "copy");
    EXPECT_TRUE(IsSymbolicLink(folder / "copy/link"));

    EXPECT_FALSE(CopyItem(folder / "tree", folder / "copy")) << "destination exists";
    EXPECT_FALSE(CopyItem(folder / "missing", folder / "other"));
    EXPECT_FALSE(ItemExists(folder / "other"));
    // A link given as the source is copied as a link, not replaced by the contents of the file it
    // points to.
    EXPECT_TRUE(CopyItem(folder / "tree/link", folder / "single-link"));
    EXPECT_TRUE(IsSymbolicLink(folder / "single-link"));
}

TEST(FilesTest, FailedCopyLeavesNothingBehind) {
    TemporaryFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    MakeSampleTree(folder / "tree");
    ASSERT_TRUE(CreateDirectory(folder / "out"));
    // nobody must be able to create the copy here, so that the failure comes from reading the
    // source and not from the destination. The chmod is separate because the umask may narrow the
    // mode given at creation.
    ASSERT_EQ(chmod((folder / "out").c_str(), 0777), 0);
    // nobody can read everything except sub/deep (root's, 0600).
    EXPECT_EQ(testsupport::RunAsNobody([&] { return CopyItem(folder / "tree", folder / "out/copy") ? 1 : 0; }), 0);
    EXPECT_FALSE(ItemExists(folder / "out/copy"));
}

TEST(FilesTest, RemoveItemRemovesTreesButNeverFollowsLinks) {
    TemporaryFolder folder;
    MakeSampleTree(folder / "tree");
    TemporaryFolder outside;
    WriteFile(outside / "keep", "keep");
    // This link leads out of the tree. A removal that entered it would delete the file "keep",
    // which is checked afterwards.
    ASSERT_TRUE(CreateSymbolicLink(folder / "tree/sub-link", outside.path()));
    EXPECT_TRUE(RemoveItem(folder / "tree"));
    EXPECT_FALSE(ItemExists(folder / "tree"));
    EXPECT_EQ(ReadFile(outside / "keep"), "keep");
    EXPECT_TRUE(RemoveItem(folder / "tree")) << "nothing left is success";

    ASSERT_TRUE(CreateSymbolicLink(folder / "link", outside.path()));
    // The same rule holds when the link is the item to remove: the link goes and its target stays.
    EXPECT_TRUE(RemoveItem(folder / "link"));
    EXPECT_TRUE(FileExists(outside / "keep"));
}

TEST(FilesTest, MoveItemWithinAndAcrossFileSystems) {
    TemporaryFolder folder;
    MakeSampleTree(folder / "tree");
    ASSERT_TRUE(MoveItem(folder / "tree", folder / "moved"));
    EXPECT_FALSE(ItemExists(folder / "tree"));
    EXPECT_EQ(ReadFile(folder / "moved/file"), "contents");
    EXPECT_FALSE(MoveItem(folder / "tree", folder / "again"));

    struct stat shm {
    }, tmp{};
    // A rename within one file system would not exercise the copying path, so the rest needs two
    // different devices. The move within one folder has been checked by this point.
    if (stat("/dev/shm", &shm) != 0 || stat(folder.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no second file system to move across";
    }
    char templ[] = "/dev/shm/corvana-move-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string other = templ;
    // The move consumes its source, so a copy is taken beforehand to compare the result with.
    ASSERT_TRUE(CopyItem(folder / "moved", other + "/reference"));
    ASSERT_TRUE(MoveItem(folder / "moved", other + "/tree"));
    ExpectSameTree(other + "/reference", other + "/tree");
    EXPECT_FALSE(ItemExists(folder / "moved"));
    EXPECT_EQ(Sorted(*DirectoryContents(other)), (std::vector<std::string>{"reference", "tree"}))
        << "no temporary copy is left next to the destination";

    // A copy that fails half-way leaves the destination absent and the source whole.
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    // nobody needs write permission on both sides, here to create the destination and in the other
    // folder to take the source away. Only the unreadable file is then left to stop the move.
    ASSERT_EQ(chmod(other.c_str(), 0777), 0);
    MakeSampleTree(folder / "unreadable");  // sub/deep is root's and 0600
    EXPECT_EQ(testsupport::RunAsNobody([&] { return MoveItem(folder / "unreadable", other + "/failed") ? 1 : 0; }), 0);
    EXPECT_FALSE(ItemExists(other + "/failed"));
    EXPECT_EQ(Sorted(*DirectoryContents(other)), (std::vector<std::string>{"reference", "tree"}));
    // The six are file, empty, sub, sub/deep, link and dangling, so the failed move deleted
    // nothing.
    EXPECT_EQ(Subpaths(folder / "unreadable")->size(), 6u);
    // This folder was made by hand outside the temporary one, so it has to be removed by hand too.
    ASSERT_TRUE(RemoveItem(other));
}

TEST(FilesTest, DirectoryContentsAndSubpaths) {
    TemporaryFolder folder;
    MakeSampleTree(folder / "tree");
    EXPECT_EQ(Sorted(*DirectoryContents(folder / "tree")),
              (std::vector<std::string>{"dangling", "empty", "file", "link", "sub"}));
    // Nested entries come back relative to the given root, as "sub/deep", and folders are listed
    // along with what they hold.
    EXPECT_EQ(Sorted(*Subpaths(folder / "tree")),
              (std::vector<std::string>{"dangling", "empty", "file", "link", "sub", "sub/deep"}));
    ASSERT_TRUE(CreateSymbolicLink(folder / "tree/to-sub", "sub"));
    // The six entries of the sample tree plus the new link make 7; entering the link would add
    // "to-sub/deep" and give 8.
    EXPECT_EQ(Subpaths(folder / "tree")->size(), 7u) << "a link to a folder is listed, not entered";
    EXPECT_FALSE(DirectoryContents(folder / "missing").has_value());
    EXPECT_FALSE(Subpaths(folder / "tree/file").has_value());
    // An empty folder is a success with no entries, unlike the two failures above, which hold no
    // value.
    EXPECT_TRUE(DirectoryContents(folder / "tree/empty")->empty());
}

TEST(FilesTest, ReadFileContents) {
    TemporaryFolder folder;
    // The explicit length keeps all 4 bytes; without it the string would end at the zero byte
    // after "a".
    const std::string binary("a\0b\xff", 4);
    WriteFile(folder / "file", binary);
    EXPECT_EQ(ReadFileContents(folder / "file"), binary);
    EXPECT_FALSE(ReadFileContents(folder / "missing").has_value());
    EXPECT_FALSE(ReadFileContents(folder.path()).has_value());
}

// Drops the value and keeps the error, so that calls returning data fit the table's Status
// operations.
template <typename T>
Status Outcome(const Expected<T>& result) {
    if (result) return {};
    return Failure(result.error());
}

// An operation that fails says why, for its caller's log line.
TEST(FilesTest, FailuresSayWhy) {
    TemporaryFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    MakeSampleTree(folder / "tree");
    // Root owns this folder and its mode is 0755, so nobody can enter it but can neither add nor
    // remove entries.
    ASSERT_TRUE(CreateDirectory(folder / "closed"));
    WriteFile(folder / "closed/file", "kept");
    ASSERT_EQ(chmod((folder / "closed").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<Status()> operation;
        std::errc cause;
        bool asNobody = false;
    };
    // The lambdas run only in the loop below and refer to the folder, so each one meets the state
    // the earlier cases left.
    const Case cases[] = {
        {"an empty path", [] { return RemoveItem(""); }, std::errc::invalid_argument},
        {"a folder that exists", [&] { return CreateDirectory(folder / "tree"); }, std::errc::file_exists},
        {"a private folder in a missing one", [&] { return CreatePrivateDirectory(folder / "missing/private"); },
         std::errc::no_such_file_or_directory},
        {"a copy onto an item", [&] { return CopyItem(folder / "tree/file", folder / "tree/sub"); },
         std::errc::file_exists},
        {"a copy of nothing", [&] { return CopyItem(folder / "missing", folder / "copy"); },
         std::errc::no_such_file_or_directory},
        {"a move of nothing", [&] { return MoveItem(folder / "missing", folder / "moved"); },
         std::errc::no_such_file_or_directory},
        {"a link where a file is", [&] { return CreateSymbolicLink(folder / "tree/file", "elsewhere"); },
         std::errc::file_exists},
        {"a write into a missing folder", [&] { return WriteFileAtomically(folder / "missing/file", "x"); },
         std::errc::no_such_file_or_directory},
        {"a read of a folder", [&] { return Outcome(ReadFileContents(folder / "tree")); }, std::errc::is_a_directory},
        {"a list of a file", [&] { return Outcome(DirectoryContents(folder / "tree/file")); },
         std::errc::not_a_directory},
        {"the subpaths of nothing", [&] { return Outcome(Subpaths(folder / "missing")); },
         std::errc::no_such_file_or_directory},
        {"a removal from a folder of another", [&] { return RemoveItem(folder / "closed/file"); },
         std::errc::permission_denied, true},
        {"a write into a folder of another", [&] { return WriteFileAtomically(folder / "closed/new", "x"); },
         std::errc::permission_denied, true},
    };
    for (const Case& c : cases) {
        // The error is reduced to its number because that is what a run as another user can
        // return; a refused removal gives EACCES, which is 13 on Linux. Success gives 0, which
        // matches no expected cause, so an operation that wrongly succeeds fails its case.
        const auto cause = [&] {
            const Status status = c.operation();
            return status ? 0 : status.error().value();
        };
        const int answer = c.asNobody ? testsupport::RunAsNobody(cause) : cause();
        EXPECT_EQ(answer, static_cast<int>(c.cause)) << c.what;
    }
    EXPECT_EQ(ReadFile(folder / "closed/file"), "kept");
}

TEST(FilesTest, IsDeletableFileFollowsFolderPermissionsAndStickyBit) {
    TemporaryFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const uid_t nobody = testsupport::NobodyUid();
    const gid_t nogroup = testsupport::NobodyGid();
    // Makes a folder with one file of root's and one of nobody's, then sets its owner and mode.
    // The mode comes last and through chmod, so the umask cannot alter it and the sticky bit is
    // kept.
    auto makeFolder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = folder / name;
        EXPECT_TRUE(CreateDirectory(path));
        WriteFile(path + "/roots", "x");
        WriteFile(path + "/nobodys", "x");
        EXPECT_EQ(chown((path + "/nobodys").c_str(), nobody, nogroup), 0);
        EXPECT_EQ(chown(path.c_str(), owner, nogroup), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
    };
    // Deleting needs write and search permission on the folder. With the sticky bit, the user must
    // also own the file or the folder. The group and other digits are equal in each mode, so
    // nobody gets the same rights by either class. 0766 allows writing but not searching.
    makeFolder("open", 0777, 0);
    makeFolder("closed", 0755, 0);
    makeFolder("sticky", 01777, 0);
    makeFolder("sticky-nobodys", 01755, nobody);
    makeFolder("no-search", 0766, 0);

    struct Case {
        std::string path;
        bool asNobody;
    };
    // For example, closed/nobodys is false because owning the file does not help without write
    // permission on the folder, while sticky-nobodys/roots is true because nobody owns the folder.
    // Root passes in both of its cases, and a missing item is not deletable even in an open
    // folder.
    const std::vector<std::pair<Case, bool>> cases{
        {{"open/roots", true}, true},         {{"closed/roots", true}, false},  {{"closed/nobodys", true}, false},
        {{"sticky/roots", true}, false},      {{"sticky/nobodys", true}, true}, {{"sticky-nobodys/roots", true}, true},
        {{"no-search/nobodys", true}, false}, {{"open/missing", true}, false},  {{"sticky/roots", false}, true},
        {{"closed/roots", false}, true},
    };
    for (const auto& [c, expected] : cases) {
        const std::string path = folder / c.path;
        // Only an answer of 1 counts as yes, so any other number from the run as nobody reads as
        // no.
        const bool answer = c.asNobody ? testsupport::RunAsNobody([&] { return IsDeletableFile(path) ? 1 : 0; }) == 1
                                       : IsDeletableFile(path);
        EXPECT_EQ(answer, expected) << c.path << (c.asNobody ? " as nobody" : " as root");
    }
}

}  // namespace
