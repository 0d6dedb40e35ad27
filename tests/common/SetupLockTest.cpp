#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Common/SetupLock.h"
#include "platform/FileLock.h"
#include "tests/support/HoldingChild.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

bool LockFileExists() {
    struct stat st;
    return lstat(g_setup_lock_file_name, &st) == 0;
}

// A child process that holds the setup lock until it is told to let go.
class LockHolder : public testsupport::HoldingChild {
public:
    LockHolder() : HoldingChild(EnterSetupBlock, [] { ExitSetupBlock(); }) { EXPECT_TRUE(took()); }
};

class SetupLockTest : public testing::Test {
protected:
    void SetUp() override { unlink(g_setup_lock_file_name); }
    void TearDown() override {
        ExitSetupBlock();
        unlink(g_setup_lock_file_name);
    }
};

TEST_F(SetupLockTest, AbsentHeldAndLeftOver) {
    EXPECT_FALSE(IsSetupBlockExist());
    {
        LockHolder holder;
        EXPECT_TRUE(IsSetupBlockExist());
        EXPECT_FALSE(EnterSetupBlock()) << "a second holder while the first holds it";
        EXPECT_EQ(ExitSetupBlock(), -1) << "a process without the lock must not delete the holder's file";
        EXPECT_TRUE(LockFileExists());
    }
    EXPECT_FALSE(LockFileExists()) << "the holder deletes the file when it lets go";

    // The installer's file names it from its first instant: an empty one that
    // nobody holds is no installation in progress.
    testsupport::WriteFile(g_setup_lock_file_name, "");
    EXPECT_FALSE(IsSetupBlockExist());
    EXPECT_FALSE(LockFileExists()) << "the probe removes an empty file that nobody holds";

    testsupport::WriteFile(g_setup_lock_file_name, "");
    EXPECT_TRUE(EnterSetupBlock()) << "a left-over file is taken over";
    EXPECT_EQ(testsupport::ReadFile(g_setup_lock_file_name), std::to_string(getpid()) + "\n");
    ExitSetupBlock();
    EXPECT_FALSE(LockFileExists());
}

TEST_F(SetupLockTest, EnterCreatesTheFileWithMode0644AndExitDeletesIt) {
    const mode_t previous = umask(077);
    ASSERT_TRUE(EnterSetupBlock());
    umask(previous);
    struct stat st;
    ASSERT_EQ(stat(g_setup_lock_file_name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ExitSetupBlock(), 0);
    EXPECT_FALSE(LockFileExists());
    EXPECT_EQ(ExitSetupBlock(), -1) << "a second release does nothing";
}

TEST_F(SetupLockTest, ExitWithoutEnterLeavesAnExistingFileAlone) {
    testsupport::WriteFile(g_setup_lock_file_name, "");
    EXPECT_EQ(ExitSetupBlock(), -1);
    EXPECT_TRUE(LockFileExists());
}

// Several processes take and release the lock in a loop; no two may ever be
// inside at once, also around the moment a holder deletes the file.
TEST_F(SetupLockTest, HoldersNeverOverlap) {
    const auto race =
        testsupport::RaceForExclusion(6, std::chrono::seconds(3), EnterSetupBlock, [] { ExitSetupBlock(); });
    EXPECT_EQ(race.overlaps, 0);
    EXPECT_GT(race.entries, 100) << "the processes should have taken the lock many times";
}

TEST_F(SetupLockTest, AKilledHoldersFileNamesItAndGoesAtTheNextLook) {
    LockHolder holder;
    EXPECT_EQ(testsupport::ReadFile(g_setup_lock_file_name), std::to_string(holder.pid()) + "\n");
    EXPECT_TRUE(IsSetupBlockExist());
    holder.kill();
    ASSERT_TRUE(LockFileExists());
    EXPECT_FALSE(IsSetupBlockExist()) << "the file of a holder that has ended keeps nobody away";
    EXPECT_FALSE(LockFileExists());
}

// Boot time an hour from now: every file that nobody holds is older than it.
std::string StatisticsBootingInAnHour(const testsupport::TemporaryFolder& folder) {
    const auto inAnHour = std::chrono::system_clock::now() + std::chrono::hours(1);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(inAnHour.time_since_epoch()).count();
    testsupport::WriteFile(folder / "stat", "btime " + std::to_string(seconds) + "\n");
    return folder / "stat";
}

// Launchers look at the file as fast as they can and remove every file that
// nobody holds, while this process keeps leaving such files behind and taking
// the lock again. It must get the lock every time, as it waits out a
// launcher's look, and must never find the file that it holds removed.
TEST_F(SetupLockTest, LaunchersRemovingLeftOversNeverTakeAHolderFile) {
    testsupport::TemporaryFolder folder;
    const testsupport::ScopedEnvironment boot("CORVANA_PROC_STAT", StatisticsBootingInAnHour(folder).c_str());
    // At least two seconds and more than a hundred rounds: a loaded machine
    // takes longer for them, up to a limit that only a hang reaches.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = start + std::chrono::seconds(2);
    const auto limit = start + std::chrono::seconds(30);
    constexpr int kRounds = 100;
    std::vector<pid_t> launchers;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            while (std::chrono::steady_clock::now() < limit) IsSetupBlockExist();
            _exit(0);
        }
        launchers.push_back(pid);
    }
    const std::string record = std::to_string(getpid()) + "\n";
    int rounds = 0, refused = 0, lost = 0;
    for (auto now = start; now < limit && (now < enough || rounds <= kRounds); now = std::chrono::steady_clock::now()) {
        { auto leftOver = platform::ExclusiveFileLock::TryAcquire(g_setup_lock_file_name, 0644); }
        if (!EnterSetupBlock()) {
            ++refused;
            continue;
        }
        ++rounds;
        if (testsupport::ReadFile(g_setup_lock_file_name) != record) ++lost;
        if (ExitSetupBlock() != 0) ++lost;
    }
    for (const pid_t pid : launchers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(refused, 0) << "a launcher's look kept the installer from its lock";
    EXPECT_EQ(lost, 0) << "a held file was removed or replaced";
    EXPECT_GT(rounds, kRounds);
}

TEST_F(SetupLockTest, LauncherEndsAtOnceWhileTheLockIsHeld) {
    const LockHolder holder;
    const auto started = std::chrono::steady_clock::now();
    // No display and no platform plugin: reaching the window system would fail.
    const auto result = testsupport::RunProgram(CORVANA_TEST_LAUNCHER, {}, {{"QT_QPA_PLATFORM", "none"}});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
