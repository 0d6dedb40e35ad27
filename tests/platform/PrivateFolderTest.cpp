/*
 * Judges folders by kind, owner and mode under the two rules for what others may do, and expects
 * an exact error number for each refusal. Making a folder that exists gives the same answer as
 * checking it. The tests about ownership hand a folder to nobody or run the check as nobody, which
 * takes root.
 */
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::TemporaryFolder;

// Success becomes 0, so that a table can list expected results as plain numbers.
int ErrorOf(const Status& status) { return status ? 0 : status.error().value(); }

TEST(PrivateFolderTest, ModesAndKindsAgainstEachRule) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        mode_t mode;  // 0 for a file, 1 for a link to a private folder
        int nothing;  // the error under OthersMay::Nothing
        int readAndSearch;
    };
    // The order matters: the link in the last row points to the folder that the first row makes.
    // Mode 0703 gives others write and search without read, which is refused as well.
    const Case cases[] = {
        {"private", 0700, 0, 0},
        {"readable", 0755, EACCES, 0},
        {"group-writable", 0770, EACCES, EACCES},
        {"world-writable", 0703, EACCES, EACCES},
        {"file", 0, ENOTDIR, ENOTDIR},
        {"link", 1, ELOOP, ELOOP},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = folder / test.name;
        if (test.mode == 0) {
            testsupport::WriteFile(path, "", 0600);
        } else if (test.mode == 1) {
            ASSERT_EQ(symlink((folder / "private").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            // mkdir's mode is cut by the umask, so the wide modes have to be set afterwards.
            ASSERT_EQ(chmod(path.c_str(), test.mode), 0);
        }
        EXPECT_EQ(ErrorOf(CheckPrivateFolder(path, OthersMay::Nothing)), test.nothing);
        EXPECT_EQ(ErrorOf(CheckPrivateFolder(path, OthersMay::ReadAndSearch)), test.readAndSearch);
        EXPECT_EQ(ErrorOf(MakePrivateFolder(path, OthersMay::Nothing)), test.nothing) << "an existing one is checked";
    }
    EXPECT_EQ(ErrorOf(CheckPrivateFolder(folder / "missing", OthersMay::Nothing)), ENOENT);
}

TEST(PrivateFolderTest, MakesAMissingFolderWithMode0700WhateverTheUmask) {
    TemporaryFolder folder;
    // This umask takes all permission bits away from a new folder, so 0700 can only come from
    // setting the mode explicitly.
    const mode_t previous = umask(0777);
    const Status made = MakePrivateFolder(folder / "made", OthersMay::Nothing);
    // The umask belongs to the whole process, so it goes back before anything else makes a file.
    umask(previous);
    EXPECT_TRUE(made);
    EXPECT_EQ(testsupport::StatusOf(folder / "made").st_mode & 07777, 0700u);
    EXPECT_EQ(ErrorOf(MakePrivateFolder(folder / "missing/below", OthersMay::Nothing)), ENOENT);
}

TEST(PrivateFolderTest, AnotherUsersFolderIsNotPrivate) {
    TemporaryFolder folder;
    // Nobody must be able to reach the folder inside. Otherwise EACCES could come from the search
    // of the path and look just like the verdict on the owner.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string mine = folder / "mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    EXPECT_TRUE(CheckPrivateFolder(mine, OthersMay::Nothing));
    EXPECT_EQ(testsupport::RunAsNobody([&] { return ErrorOf(CheckPrivateFolder(mine, OthersMay::ReadAndSearch)); }),
              EACCES);
    const std::string theirs = folder / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
    // Root could open this folder, but what counts is who owns it.
    EXPECT_EQ(ErrorOf(CheckPrivateFolder(theirs, OthersMay::ReadAndSearch)), EACCES);
    EXPECT_EQ(testsupport::RunAsNobody([&] { return ErrorOf(CheckPrivateFolder(theirs, OthersMay::Nothing)); }), 0);
}

}  // namespace
