/*
 * Copies files, folders, links and a fifo with CloneItem and checks both the results and what
 * failures leave behind. The first two tests cover what can be copied, the third that an existing
 * item stays as it was, and the last the error reported for each cause, there also through
 * CloneOpenFile, which takes a descriptor for its source.
 */
#include "platform/FileClone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::StatusOf;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// Megabytes of varied bytes: every byte arrives, with the mode and the times.
TEST(FileCloneTest, CloneItemCopiesAFileWithItsModeAndTimes) {
    TemporaryFolder folder;
    std::string bytes(3 << 20, '\0');
    // The low byte of the shifted product varies with the index: 0, 247 and 238 for the first
    // three bytes. A piece left out of the copy would show as a run of zeros.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    WriteFile(folder / "image", bytes, 0640);
    // The first entry is the access time and the second the modification time. They are set after
    // the file is written, since writing would move the modification time again. Only that one is
    // compared, as reading a file may change the other.
    const timespec times[2] = {{1000000, 5}, {2000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder / "image").c_str(), times, 0), 0);

    ASSERT_TRUE(CloneItem(folder / "image", folder / "copy"));

    EXPECT_EQ(ReadFile(folder / "copy"), bytes);
    const struct stat copy = StatusOf(folder / "copy");
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 2000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 7);
    // A hard link would pass the checks above; a different inode shows that a separate file was
    // made.
    EXPECT_NE(copy.st_ino, StatusOf(folder / "image").st_ino);
}

// Whatever is not a regular file goes the way of CopyItem; nothing blocks on a fifo.
TEST(FileCloneTest, CloneItemCopiesOtherItemsAsCopyItemDoes) {
    TemporaryFolder folder;
    WriteFile(folder / "empty", "");
    ASSERT_TRUE(CreateDirectory(folder / "tree"));
    WriteFile(folder / "tree/inside", "inside");
    // The target is relative, so the copy of the link, lying in the same folder, leads to the same
    // file.
    ASSERT_TRUE(CreateSymbolicLink(folder / "link", "tree/inside"));
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(CloneItem(folder / "empty", folder / "empty-copy"));
    EXPECT_EQ(ReadFile(folder / "empty-copy"), "");
    EXPECT_TRUE(CloneItem(folder / "tree", folder / "tree-copy"));
    EXPECT_EQ(ReadFile(folder / "tree-copy/inside"), "inside");
    EXPECT_TRUE(CloneItem(folder / "link", folder / "link-copy"));
    EXPECT_TRUE(IsSymbolicLink(folder / "link-copy"));
    // Opening a fifo for reading waits for a writer, and there is none here, so an ordinary open
    // would hang the test. The refusal must also leave no entry at the new path.
    EXPECT_FALSE(CloneItem(folder / "fifo", folder / "fifo-copy"));
    EXPECT_FALSE(ItemExists(folder / "fifo-copy"));
}

TEST(FileCloneTest, CloneItemNeverReplacesNorLeavesHalfACopy) {
    TemporaryFolder folder;
    WriteFile(folder / "image", "new");
    WriteFile(folder / "there", "old");
    EXPECT_FALSE(CloneItem(folder / "image", folder / "there"));
    EXPECT_EQ(ReadFile(folder / "there"), "old");
    EXPECT_FALSE(CloneItem(folder / "missing", folder / "copy"));
    EXPECT_FALSE(CloneItem(folder / "image", folder / "no-such-folder/copy"));
    // The failed copy of the missing item was aimed at this path, so no empty file may be left
    // there.
    EXPECT_FALSE(ItemExists(folder / "copy"));
}

// A copy that cannot be made says why, for its caller's log line.
TEST(FileCloneTest, FailuresSayWhy) {
    TemporaryFolder folder;
    WriteFile(folder / "image", "new");
    WriteFile(folder / "there", "old");
    ASSERT_TRUE(CreateDirectory(folder / "folder"));
    // Has to stand before the table, whose last row uses the descriptor while the table is being
    // built.
    const UniqueFd openFolder(open((folder / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char* what;
        Status status;
        std::errc cause;
    };
    // The calls run here, in the order of the rows, as the initialisers are evaluated; the loop
    // below looks only at stored results.
    const Case cases[] = {
        {"onto an item", CloneItem(folder / "image", folder / "there"), std::errc::file_exists},
        {"of nothing", CloneItem(folder / "missing", folder / "copy"), std::errc::no_such_file_or_directory},
        {"into a missing folder", CloneItem(folder / "image", folder / "no-such-folder/copy"),
         std::errc::no_such_file_or_directory},
        {"of a closed descriptor", CloneOpenFile(-1, folder / "copy"), std::errc::bad_file_descriptor},
        {"of an open folder", CloneOpenFile(openFolder.get(), folder / "copy"), std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        // Comparing with std::errc matches by meaning, so an error code that carries a plain errno
        // value is recognised too.
        EXPECT_EQ(c.status.error(), c.cause) << c.what;
    }
    // Three rows name this path as their destination: the missing source, the closed descriptor
    // and the open folder.
    EXPECT_FALSE(ItemExists(folder / "copy"));
}

}  // namespace
