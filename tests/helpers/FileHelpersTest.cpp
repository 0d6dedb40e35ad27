/*
 * Tests the helpers that touch files, judge whether a tree can be deleted, change owners, make
 * UUIDs and name the application. Root passes every permission check, so the deletion tests build
 * their trees as root, give parts of them to nobody and ask the question from a process running as
 * nobody. The naming tests swap the main bundle and LANGUAGE for the whole process and have to put
 * both back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <vector>

#include "Common/SystemHelpers.h"
#include "platform/Bundle.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::NobodyGid;
using testsupport::NobodyUid;
using testsupport::StatusOf;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// lchown changes a link itself and not its target. Giving files away needs root, and a failed
// assertion here returns from this function alone, so the calling test goes on with the failure
// recorded.
void GiveToNobody(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), NobodyUid(), NobodyGid()), 0) << path; }

TEST(touchFile, MakesAnEmptyFileWhereNothingIs) {
    TemporaryFolder folder;
    touchFile(folder / "new");
    ASSERT_TRUE(fs::is_regular_file(folder / "new"));
    EXPECT_EQ(fs::file_size(folder / "new"), 0u);
}

TEST(touchFile, RefreshesTheTimesOfAnExistingItem) {
    TemporaryFolder folder;
    WriteFile(folder / "old", "content");
    fs::create_directory(folder / "folder");
    const utimbuf longAgo{946684800, 946684800};  // 2000-01-01
    for (const std::string& path : {folder / "old", folder / "folder"}) {
        ASSERT_EQ(utime(path.c_str(), &longAgo), 0);
        // The clock is read before the call, and a second of slack is allowed because file times
        // may come from a coarser clock. With 1000 read here, a stamp of 999 passes while the one
        // from 2000 does not.
        const std::time_t before = std::time(nullptr);
        touchFile(path);
        EXPECT_GE(StatusOf(path).st_mtime, before - 1) << path;
        EXPECT_GE(StatusOf(path).st_atime, before - 1) << path;
    }
    EXPECT_EQ(testsupport::ReadFile(folder / "old"), "content");
}

TEST(touchFile, IgnoresFailures) {
    TemporaryFolder folder;
    // The call has no result to check; it must neither throw nor create the missing parent folder.
    touchFile(folder / "missing-folder/file");
    EXPECT_FALSE(fs::exists(folder / "missing-folder"));
}

// Each case is a tree below a folder that belongs to nobody; the test is then
// made as nobody, since every permission check passes for root.
struct TreeEntry {
    const char* path;  // below the tree; "" is the tree itself
    bool isFolder;
    mode_t mode;
    bool nobodys;  // else root's
};

struct DeletableCase {
    const char* what;
    // Parents must come before what they hold, since BuildTree creates one level at a time.
    std::vector<TreeEntry> entries;
    bool deletable;
};

// Removing an entry takes write and search permission on the folder that holds it; the entry's own
// mode does not count. In a sticky folder (01777) the user must also own the entry or that folder.
// So a 0555 sub-folder blocks the file inside it but can itself be removed when empty, and mode
// 0311 answers false because its content cannot be listed. In the last case a/b already fails: it
// and the sticky folder a are both root's.
const DeletableCase kDeletableCases[] = {
    {"a tree of nobody's own",
     {{"", true, 0755, true},
      {"sub", true, 0755, true},
      {"sub/deeper", true, 0755, true},
      {"sub/deeper/file", false, 0644, true}},
     true},
    {"an entry inside a read-only sub-folder",
     {{"", true, 0755, true}, {"sub", true, 0555, true}, {"sub/file", false, 0644, true}},
     false},
    {"an empty read-only sub-folder", {{"", true, 0755, true}, {"sub", true, 0555, true}}, true},
    {"a sub-folder that cannot be listed", {{"", true, 0755, true}, {"sub", true, 0311, true}}, false},
    {"someone else's file in a sticky folder", {{"", true, 01777, false}, {"roots", false, 0644, false}}, false},
    {"nobody's own file in someone else's sticky folder", {{"", true, 01777, false}, {"own", false, 0644, true}}, true},
    {"someone else's file in nobody's own sticky sub-folder",
     {{"", true, 0755, true}, {"sub", true, 01777, true}, {"sub/roots", false, 0644, false}},
     true},
    {"someone else's file deep in sticky sub-folders of someone else",
     {{"", true, 0755, true},
      {"a", true, 01777, false},
      {"a/b", true, 01777, false},
      {"a/b/roots", false, 0644, false}},
     false},
};

void BuildTree(const std::string& tree, const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& entry : entries) {
        // An empty path stands for the tree itself, which keeps a slash from being added at its
        // end.
        const std::string path = *entry.path ? tree + "/" + entry.path : tree;
        if (entry.isFolder) {
            fs::create_directory(path);
        } else {
            WriteFile(path, "x");
        }
        // The mode is set apart from creation, where the umask would take bits away: 01777 could
        // come out as 0755. Later entries can still be put into a folder made read-only here,
        // because root is not held back by its mode.
        ASSERT_EQ(chmod(path.c_str(), entry.mode), 0);
        if (entry.nobodys) {
            GiveToNobody(path);
        }
    }
}

TEST(IsDirecoryDeletable, AsksEveryEntryOfTheTree) {
    TemporaryFolder folder;
    // Nobody has to be able to pass through this folder to reach the trees below it.
    chmod(folder.path().c_str(), 0755);
    int index = 0;
    for (const DeletableCase& test : kDeletableCases) {
        SCOPED_TRACE(test.what);
        // Every case gets a parent of its own that belongs to nobody, so the tree can leave its
        // parent and the listed entries alone decide the answer.
        const std::string parent = folder / ("case" + std::to_string(index++));
        fs::create_directory(parent);
        GiveToNobody(parent);
        const std::string tree = parent + "/tree";
        BuildTree(tree, test.entries);
        // The question is asked as nobody, and the answer comes back as a number, 1 for deletable
        // and 0 for not.
        EXPECT_EQ(testsupport::RunAsNobody([&] { return IsDirecoryDeletable(tree) ? 1 : 0; }), test.deletable ? 1 : 0);
    }
}

TEST(IsDirecoryDeletable, FolderThatCannotLeaveItsParent) {
    TemporaryFolder folder;
    chmod(folder.path().c_str(), 0755);
    // This tree is nobody's and empty, but it lies directly in the temporary folder, which has
    // mode 0755 and was not given away. Nobody cannot write there, so the tree cannot be removed
    // from it.
    const std::string tree = folder / "tree";
    fs::create_directory(tree);
    GiveToNobody(tree);
    EXPECT_EQ(testsupport::RunAsNobody([&] { return IsDirecoryDeletable(tree) ? 1 : 0; }), 0);
}

TEST(ChangeOwner, GivesTheWholeTreeToTheUser) {
    if (geteuid() != 0) {
        GTEST_FAIL() << "giving files away needs root";
    }
    TemporaryFolder folder;
    const std::string tree = folder / "tree";
    fs::create_directories(tree + "/sub");
    WriteFile(tree + "/sub/file", "x");
    WriteFile(folder / "outside", "x");
    // The link leads out of the tree. A change of owner that followed it would hand over the file
    // outside and leave the link as it was; the checks below look at both.
    fs::create_symlink(folder / "outside", tree + "/link");

    ASSERT_TRUE(ChangeOwner(tree, "nobody"));
    for (const char* path : {"", "/sub", "/sub/file", "/link"}) {
        EXPECT_EQ(StatusOf(tree + path).st_uid, NobodyUid()) << path;
    }
    EXPECT_EQ(StatusOf(folder / "outside").st_uid, 0u) << "a link's target outside the tree stays";
}

TEST(ChangeOwner, FailuresAreFalse) {
    TemporaryFolder folder;
    WriteFile(folder / "file", "x");
    EXPECT_FALSE(ChangeOwner(folder / "file", "no-such-user-corvana"));
    EXPECT_FALSE(ChangeOwner(folder / "missing", "nobody"));
    // The chown command reads this text as an option to copy the owner of the root folder, and
    // would succeed without any user of that name.
    EXPECT_FALSE(ChangeOwner(folder / "file", "--reference=/")) << "an owner is never taken for an option";
}

TEST(GenerateUUID, FreshTextsOf36Characters) {
    const std::string first = GenerateUUID();
    const std::string second = GenerateUUID();
    EXPECT_NE(first, second);
    // 8, 4, 4, 4 and 12 hexadecimal digits make 32, and the four hyphens bring the text to 36.
    // Either letter case is accepted.
    const std::regex form("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    for (const std::string& text : {first, second}) {
        EXPECT_EQ(text.size(), 36u);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
    }
}

TEST(GetApplicationName, TheMainBundlesNameWithoutExtension) {
    TemporaryFolder folder;
    fs::create_directories(folder / "SetupCorvana.app/Contents/MacOS");
    platform::Bundle::SetMainBundlePathForTesting(folder / "SetupCorvana.app");
    EXPECT_EQ(GetApplicationName(), "SetupCorvana");
    // Put back before the temporary folder is deleted, so that later tests do not look for the
    // main bundle there.
    platform::Bundle::SetMainBundlePathForTesting(std::nullopt);
}

// The name the bundle is shown under, as the file manager shows it: its
// localised display name where the bundle has one.
TEST(GetApplicationName, TheLocalisedDisplayNameWhereTheBundleHasOne) {
    TemporaryFolder folder;
    fs::create_directories(folder / "SetupCorvana.app/Contents/Resources/ja.lproj");
    testsupport::WriteFile(folder / "SetupCorvana.app/Contents/Resources/ja.lproj/InfoPlist.strings",
                           "\"CFBundleDisplayName\" = \"Corvana インストーラ\";\n");
    platform::Bundle::SetMainBundlePathForTesting(folder / "SetupCorvana.app");
    helperstest::ScopedEnvironment language("LANGUAGE", "ja");
    EXPECT_EQ(GetApplicationName(), "Corvana インストーラ");
    {
        // Covers the outer "ja" until the block ends. The bundle stays the same while the expected
        // name changes, so a name remembered from the first call would fail here.
        helperstest::ScopedEnvironment english("LANGUAGE", "en");
        EXPECT_EQ(GetApplicationName(), "SetupCorvana");  // no English name: the folder's
    }
    platform::Bundle::SetMainBundlePathForTesting(std::nullopt);
}

}  // namespace
