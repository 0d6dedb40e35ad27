/*
 * Tests a lock that lives in a file: who may take it, what a second taker or a mere look is told,
 * and what becomes of the file afterwards. Letting the lock object go releases it and leaves the
 * file, while releaseAndRemove deletes the file too; many checks turn on that difference. The
 * early tests run step by step in one process, some of them through a child with fewer rights. The
 * last two let several processes compete for one path and count what must not happen.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::TemporaryFolder;

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(FileLockTest, CreatesWithTheExactModeAndExcludesASecondHolder) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    // Under this mask a plain open with 0644 would make a 0600 file, so the 0644 found below must
    // have been set explicitly. The mask holds for the whole process and is put back before any
    // assertion can leave the test.
    const mode_t oldMask = umask(077);
    auto lock = ValueOrNothing(ExclusiveFileLock::TryAcquire(path, 0644));
    umask(oldMask);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(lock->path(), path);

    // The second attempt comes from the same process and is still refused; POSIX record locks
    // would let it through.
    const auto second = ExclusiveFileLock::TryAcquire(path, 0644);
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(second.error().value(), EWOULDBLOCK);
    EXPECT_EQ(ProbeExclusiveLock(path), LockProbe::Held);
    EXPECT_EQ(ExclusiveFileLock::TryAcquireExisting(path).error.value(), EWOULDBLOCK);

    ExclusiveFileLock moved = std::move(*lock);
    // Destroys the object that was moved from, which must no longer release anything.
    lock.reset();
    EXPECT_EQ(ProbeExclusiveLock(path), LockProbe::Held) << "moving keeps the lock";
    EXPECT_TRUE(moved.releaseAndRemove().has_value());
    EXPECT_FALSE(ItemExists(path));
    EXPECT_EQ(ProbeExclusiveLock(path), LockProbe::Missing);
    EXPECT_EQ(ExclusiveFileLock::TryAcquireExisting(path).error.value(), ENOENT);
    EXPECT_FALSE(moved.releaseAndRemove().has_value()) << "a second release does nothing";
}

TEST(FileLockTest, DestructorReleasesAndLeavesTheFile) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    { ASSERT_TRUE(ExclusiveFileLock::TryAcquire(path, 0644).has_value()); }
    EXPECT_TRUE(ItemExists(path));
    EXPECT_EQ(ProbeExclusiveLock(path), LockProbe::Free);
    // The attempt takes the lock for a moment: the temporary result lets go at the end of the
    // statement, which is why the next TryAcquire can succeed.
    EXPECT_EQ(ExclusiveFileLock::TryAcquireExisting(path).error.value(), 0);
    EXPECT_TRUE(ItemExists(path)) << "a probe leaves the file in place";
    auto again = ExclusiveFileLock::TryAcquire(path, 0600);
    ASSERT_TRUE(again.has_value()) << "a left-over file can be taken";
    // The call asked for 0600, but the mode applies only to a file that it creates.
    EXPECT_EQ(ModeOf(path), 0644u) << "an existing file keeps its mode";
}

TEST(FileLockTest, FailsWithErrnoWhereTheFileCannotBeMade) {
    TemporaryFolder folder;
    // Others may enter the folder but not create anything in it, so the child gets as far as
    // making the file and fails there.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string path = folder / "setup.lock";
    // The child hands back a plain int: 0 if it got the lock, the errno value if not.
    EXPECT_EQ(testsupport::RunAsNobody([&] {
                  const auto lock = ExclusiveFileLock::TryAcquire(path, 0644);
                  return lock.has_value() ? 0 : lock.error().value();
              }),
              EACCES);
    // With 0600 the file can be seen by the other user but not opened, so the probe answers
    // Unreadable and not Missing.
    testsupport::WriteFile(path, "", 0600);
    EXPECT_EQ(testsupport::RunAsNobody([&] { return ExclusiveFileLock::TryAcquireExisting(path).error.value(); }),
              EACCES);
    EXPECT_EQ(testsupport::RunAsNobody([&] { return static_cast<int>(ProbeExclusiveLock(path)); }),
              static_cast<int>(LockProbe::Unreadable));
    ASSERT_TRUE(CreateSymbolicLink(folder / "link.lock", path));
    // This runs with the test's own rights, which suffice for the target, so the refusal is due to
    // the link.
    EXPECT_FALSE(ExclusiveFileLock::TryAcquire(folder / "link.lock", 0644).has_value());
}

// A look at a lock file that exists already: it creates nothing, follows no
// link, and while it holds the lock it reads what the holder wrote.
TEST(FileLockTest, TakesOnlyAnExistingFileAndReadsWhatItHolds) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    EXPECT_EQ(ExclusiveFileLock::TryAcquireExisting(path).probe, LockProbe::Missing);
    EXPECT_FALSE(ItemExists(path)) << "a look creates no file";

    { ASSERT_TRUE(ExclusiveFileLock::TryAcquireWithContents(path, 0644, "12345\n").has_value()); }
    // The block above left "12345\n" behind. Writing the shorter record over it in place would
    // give "7\n345\n"; the contents read further down show that nothing of the old text remains.
    auto holder = ValueOrNothing(ExclusiveFileLock::TryAcquireWithContents(path, 0644, "7\n"));
    ASSERT_TRUE(holder.has_value()) << "a file that nobody holds is replaced";
    const ExistingLockAttempt whileHeld = ExclusiveFileLock::TryAcquireExisting(path);
    EXPECT_EQ(whileHeld.probe, LockProbe::Held);
    EXPECT_EQ(whileHeld.error.value(), EWOULDBLOCK);
    EXPECT_FALSE(whileHeld.lock.has_value());
    // Releases the lock but keeps the file, so the next attempt finds it free and with its
    // contents.
    holder.reset();

    ExistingLockAttempt look = ExclusiveFileLock::TryAcquireExisting(path);
    ASSERT_EQ(look.probe, LockProbe::Free);
    ASSERT_TRUE(look.lock.has_value());
    EXPECT_EQ(look.lock->contents(32), "7\n");
    // The argument limits the bytes read. The second call gives the first byte again, so each call
    // reads from the start of the file.
    EXPECT_EQ(look.lock->contents(1), "7");
    const struct stat status = testsupport::StatusOf(path);
    // Seconds and nanoseconds are joined first and then cut to the clock's own resolution, so that
    // both sides are rounded alike.
    const auto changed = std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec);
    EXPECT_EQ(look.lock->lastStatusChange(),
              std::chrono::system_clock::time_point(
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(changed)));
    EXPECT_EQ(ProbeExclusiveLock(path), LockProbe::Held) << "the look holds the lock until it goes";
    look.lock.reset();

    ASSERT_TRUE(CreateSymbolicLink(folder / "link.lock", path));
    // The target exists and is free by now, so the answer comes from the link itself.
    EXPECT_EQ(ExclusiveFileLock::TryAcquireExisting(folder / "link.lock").probe, LockProbe::Unreadable);
}

// A lock file made whole before it has its name: the contents and the lock are
// there from its first instant, it keeps its exact mode, and nothing of its
// making is left beside it.
TEST(FileLockTest, WithContentsTheFileIsWholeAndLockedFromItsFirstInstant) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    const mode_t oldMask = umask(077);
    auto lock = ValueOrNothing(ExclusiveFileLock::TryAcquireWithContents(path, 0644, "42\n"));
    umask(oldMask);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(testsupport::ReadFile(path), "42\n");
    // One name in the folder means that no helper file from the making is left beside the lock.
    EXPECT_EQ(DirectoryContents(folder.path()), std::vector<std::string>{"setup.lock"});
    const auto second = ExclusiveFileLock::TryAcquireWithContents(path, 0644, "43\n");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().value(), EWOULDBLOCK);
    EXPECT_EQ(testsupport::ReadFile(path), "42\n") << "a held file is not replaced";
    EXPECT_TRUE(lock->releaseAndRemove().has_value());
    EXPECT_EQ(DirectoryContents(folder.path()), std::vector<std::string>{});

    // The target was deleted just above, so the link leads nowhere. A call that followed it would
    // create the file at path, which the last check rules out.
    ASSERT_TRUE(CreateSymbolicLink(folder / "link.lock", path));
    EXPECT_FALSE(ExclusiveFileLock::TryAcquireWithContents(folder / "link.lock", 0644, "1\n").has_value());
    EXPECT_FALSE(ItemExists(path)) << "a link is no left-over to replace";
}

// Holders take the lock with their contents and let go of it, deleting the
// file, as fast as they can; a looker that opens and reads the file meanwhile
// never finds it empty or unlocked.
TEST(FileLockTest, WithContentsNobodySeesTheFileEmptyOrUnlocked) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    // Fixed before the forks, so the holders and the looker stop at the same moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<pid_t> holders;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = fork();
        // The child works until the deadline and leaves by _exit, so it neither goes on with the
        // test nor runs the destructor of the folder it shares with the parent.
        if (pid == 0) {
            const std::string record = std::to_string(getpid()) + "\n";
            while (std::chrono::steady_clock::now() < deadline) {
                // Getting no lock is normal with three holders; the child simply tries again.
                auto lock = ExclusiveFileLock::TryAcquireWithContents(path, 0644, record);
                if (lock) (void)lock->releaseAndRemove();
            }
            _exit(0);
        }
        holders.push_back(pid);
    }
    int looks = 0, empty = 0, unlocked = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ExistingLockAttempt look = ExclusiveFileLock::TryAcquireExisting(path);
        // Holders delete the file as they let go, so a free file under this name would mean that
        // it appeared before its lock or outlived it.
        if (look.probe == LockProbe::Free) {
            ++unlocked;
            (void)look.lock->releaseAndRemove();
        }
        const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The file is often gone between two holders; such a round is not counted as a look.
        if (descriptor < 0) continue;
        char text[32];
        ++looks;
        // A read of zero bytes means that the file had its name before its contents. If it is
        // deleted after the open, the descriptor still reaches what it held.
        if (read(descriptor, text, sizeof text) == 0) ++empty;
        close(descriptor);
    }
    for (const pid_t pid : holders) waitpid(pid, nullptr, 0);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(unlocked, 0);
    // Without a fair number of looks, the two zeros above would prove little.
    EXPECT_GT(looks, 100);
}

// Several processes take and release the lock as fast as they can, half of the
// time deleting the file on release; no two may ever be inside at once.
TEST(FileLockTest, ProcessesNeverHoldTheLockTogether) {
    TemporaryFolder folder;
    const std::string path = folder / "setup.lock";
    const std::string journal = folder / "journal";
    // Each child keeps its own lock, journal descriptor and round count.
    std::optional<ExclusiveFileLock> lock;
    int log = -1;
    int round = 0;
    const auto enter = [&] {
        // Opened at the first entry, in the child itself. O_APPEND puts each line at the end of
        // the journal, whichever process writes it.
        if (log < 0) log = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        lock = ValueOrNothing(ExclusiveFileLock::TryAcquire(path, 0644));
        if (!lock) return false;
        const std::string line = "enter " + std::to_string(getpid()) + "\n";
        if (write(log, line.data(), line.size()) < 0) _exit(2);
        return true;
    };
    const auto leave = [&] {
        // Written while the lock is still held, as the enter line is after it was taken. If the
        // lock excludes, the two lines of one process therefore stand next to each other.
        const std::string line = "leave " + std::to_string(getpid()) + "\n";
        if (write(log, line.data(), line.size()) < 0) _exit(2);
        // Rounds 0, 2, 4 delete the file; in the others the reset below releases the lock and
        // leaves it. Deleting is the hard case: a process may have opened the file before it went
        // and then lock something without a name, while another locks a new file at the same path.
        if (round++ % 2 == 0) (void)lock->releaseAndRemove();  // half of the time the file goes too
        lock.reset();
    };
    const auto race = testsupport::RaceForExclusion(6, std::chrono::seconds(3), enter, leave);
    EXPECT_EQ(race.overlaps, 0);
    EXPECT_GT(race.entries, 100);

    std::istringstream events(testsupport::ReadFile(journal));
    std::string verb, pid, holder;
    int lines = 0;
    while (events >> verb >> pid) {
        // Counting from 0, even lines must be an enter and odd ones the leave of the same process.
        // Two enters in a row, say of 12 and 15, fail at the second line.
        if (lines++ % 2 == 0) {
            EXPECT_EQ(verb, "enter");
            holder = pid;
        } else {
            EXPECT_EQ(verb, "leave");
            EXPECT_EQ(pid, holder);
        }
        // Stops at the first failure, since one line out of step would make those after it fail as
        // well.
        if (testing::Test::HasFailure()) break;
    }
    // Each entry writes one enter and one leave, so 150 entries must give 300 lines; a lost line
    // shows here.
    EXPECT_EQ(lines, 2 * race.entries);
}

}  // namespace
