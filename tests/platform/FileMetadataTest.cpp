/*
 * Checks metadata reads, permission and time changes, access checks and the exchange of two items
 * against real files, folders and links. Each test builds its own temporary folder, acts through
 * the platform calls and compares the outcome with known values or with the system's own view. Two
 * tests do their work under other conditions, one as an unprivileged user and one in a child with
 * its own mounts; there a failure comes back as a number that tells the steps apart.
 */
#include "platform/FileMetadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "platform/DirectoryStream.h"
#include "platform/FileSwap.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::TemporaryFolder;

TEST(FileMetadata, ALinkAtTheEndIsExaminedOrFollowedAsAsked) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "target", "four", 0640);
    ASSERT_EQ(symlink("target", (folder / "link").c_str()), 0);

    // The values are those of the target: size 4 is the length of "four", while the link's own
    // size would be 6, the length of its stored text "target".
    const Expected<ItemMetadata> followed = ReadMetadata(folder / "link", FinalLink::Follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, ItemKind::File);
    EXPECT_EQ(followed->permissions, 0640u);
    EXPECT_EQ(followed->size, 4);
    EXPECT_EQ(followed->linkCount, 1u);

    const Expected<ItemMetadata> examined = ReadMetadata(folder / "link", FinalLink::Examine);
    ASSERT_TRUE(examined);
    EXPECT_EQ(examined->kind, ItemKind::SymbolicLink);

    const Expected<DirectoryStream> stream = DirectoryStream::OpenPath(folder.path());
    ASSERT_TRUE(stream);
    // This form takes a folder descriptor and a bare name, offers no choice of link handling and
    // reports on the link itself.
    const Expected<ItemMetadata> at = ReadMetadataAt(stream->descriptor(), "link");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->kind, ItemKind::SymbolicLink);

    const Expected<ItemMetadata> missing = ReadMetadata(folder / "missing", FinalLink::Examine);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FileMetadata, BitsAndTimesSetAtANameLeaveTheLinkTargetAlone) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "file", "", 0600);
    testsupport::WriteFile(folder / "target", "", 0600);
    ASSERT_EQ(symlink("target", (folder / "link").c_str()), 0);
    const Expected<DirectoryStream> stream = DirectoryStream::OpenPath(folder.path());
    ASSERT_TRUE(stream);

    ASSERT_TRUE(SetPermissionsAt(stream->descriptor(), "file", 0644));
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(testsupport::StatusOf(folder / "file").st_mode & 07777, 0644u);

    // Lies far before the time the target got at its creation a moment ago, so a change that went
    // through the link would show on the target.
    const timespec past{1000000000, 500};
    ASSERT_TRUE(SetTimesAt(stream->descriptor(), "link", past, past));
    EXPECT_EQ(testsupport::StatusOf(folder / "link").st_mtim.tv_sec, past.tv_sec);
    EXPECT_NE(testsupport::StatusOf(folder / "target").st_mtim.tv_sec, past.tv_sec);

    ASSERT_TRUE(SetTimesToNow(folder / "link"));
    EXPECT_GT(testsupport::StatusOf(folder / "target").st_mtim.tv_sec, past.tv_sec);
}

TEST(FileMetadata, OpeningAFolderAtANameNeverGoesThroughALink) {
    TemporaryFolder folder;
    ASSERT_EQ(mkdir((folder / "inside").c_str(), 0700), 0);
    ASSERT_EQ(symlink("inside", (folder / "link").c_str()), 0);
    const Expected<DirectoryStream> parent = DirectoryStream::OpenPath(folder.path());
    ASSERT_TRUE(parent);

    EXPECT_TRUE(DirectoryStream::OpenAt(parent->descriptor(), "inside"));
    EXPECT_FALSE(DirectoryStream::OpenAt(parent->descriptor(), "link"));
}

TEST(FileMetadata, AccessIsThatOfTheEffectiveUser) {
    TemporaryFolder folder;
    // Others must be able to list and enter the folder, or the lambda would end with 10 before any
    // access check.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    testsupport::WriteFile(folder / "open", "", 0644);
    testsupport::WriteFile(folder / "private", "", 0600);
    // 0744 gives others r but no x, so for nobody Read succeeds and ReadAndEnter fails.
    ASSERT_EQ(mkdir((folder / "unenterable").c_str(), 0744), 0);
    const int status = testsupport::RunAsNobody([&] {
        const Expected<DirectoryStream> stream = DirectoryStream::OpenPath(folder.path());
        if (!stream) return 10;
        const int fd = stream->descriptor();
        if (!HasAccessAt(fd, "open", Access::Read)) return 1;
        if (HasAccessAt(fd, "private", Access::Read)) return 2;
        if (!HasAccessAt(fd, "unenterable", Access::Read)) return 3;
        if (HasAccessAt(fd, "unenterable", Access::ReadAndEnter)) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(FileMetadata, SameFileSystemNeedsBothItems) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "file", "");
    EXPECT_TRUE(OnSameFileSystem(folder / "file", folder.path()));
    // /proc is a mount of its own, so this pair differs; the next pair is false because one item
    // cannot be examined at all.
    EXPECT_FALSE(OnSameFileSystem(folder / "file", "/proc/self"));
    EXPECT_FALSE(OnSameFileSystem(folder / "file", folder / "missing"));
}

// A private temporary folder is often a bind mount of a folder on the same
// device: a rename into it fails all the same, so it counts as another.
TEST(FileMetadata, ABindMountOfTheSameDeviceIsAnotherFileSystem) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs the superuser";
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "outside", "");
    ASSERT_EQ(mkdir((folder / "source").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "mounted").c_str(), 0700), 0);
    testsupport::WriteFile(folder / "source/inside", "");
    // Empties the stdio buffers so that the child does not inherit pending output it could write a
    // second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: the new namespace starts with copies of the current mounts, which may
        // still share events with the originals. Making them all private first keeps the bind
        // mount from appearing outside the child. The mount vanishes with the namespace when the
        // child ends, so nothing has to unmount it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((folder / "source").c_str(), (folder / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            _exit(10);
        }
        const ItemMetadata inside = *ReadMetadata(folder / "mounted/inside", FinalLink::Follow);
        const ItemMetadata outside = *ReadMetadata(folder / "outside", FinalLink::Follow);
        if (inside.device != outside.device) _exit(11);  // the premise: one device
        if (OnSameFileSystem(folder / "mounted/inside", folder / "outside")) _exit(12);
        if (!OnSameFileSystem(folder / "mounted/inside", folder / "mounted")) _exit(13);
        // The kernel refuses a rename between two mounts even when both show one device, which is
        // why comparing device numbers alone would not be enough.
        if (rename((folder / "mounted/inside").c_str(), (folder / "moved").c_str()) == 0) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no mount namespace, 11: two devices, 12: taken for one file system, "
                                         "13: a mount unlike itself, 14: the rename crossed the mounts";
}

TEST(FileSwap, TwoItemsTradePlacesAndAFailureSaysWhy) {
    TemporaryFolder folder;
    ASSERT_EQ(mkdir((folder / "a").c_str(), 0700), 0);
    testsupport::WriteFile(folder / "a/from-a", "");
    testsupport::WriteFile(folder / "b", "b");

    // One side is a folder and the other a file, a pair that an ordinary rename would refuse to
    // put in each other's place.
    ASSERT_TRUE(ExchangeItems(folder / "a", folder / "b"));
    EXPECT_EQ(testsupport::ReadFile(folder / "a"), "b");
    EXPECT_EQ(access((folder / "b/from-a").c_str(), F_OK), 0);

    const Status missing = ExchangeItems(folder / "a", folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // A missing item is a failure of this one request, while EINVAL and ENOSYS are taken to mean
    // that swapping is not available.
    EXPECT_FALSE(SwapIsUnsupported(missing.error()));
    EXPECT_TRUE(SwapIsUnsupported(SystemError(EINVAL)));
    EXPECT_TRUE(SwapIsUnsupported(SystemError(ENOSYS)));
}

}  // namespace
