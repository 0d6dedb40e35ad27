#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Common/SetupLock.h"
#include "tests/support/TestSupport.h"

namespace {

bool LockFileExists() {
    struct stat st;
    return lstat(g_setup_lock_file_name, &st) == 0;
}

// A child process that holds the setup lock until it is told to let go.
class LockHolder {
public:
    LockHolder() {
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const char took = EnterSetupBlock() ? 'y' : 'n';
            (void)!write(ready[1], &took, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1);
            ExitSetupBlock();
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char took = 'n';
        EXPECT_EQ(read(ready[0], &took, 1), 1);
        close(ready[0]);
        EXPECT_EQ(took, 'y');
        release_ = release[1];
    }
    ~LockHolder() {
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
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

    testsupport::WriteFile(g_setup_lock_file_name, "");
    EXPECT_TRUE(IsSetupBlockExist()) << "a file left over counts as an installation in progress";
    EXPECT_TRUE(LockFileExists()) << "the probe leaves the file in place";
    EXPECT_TRUE(EnterSetupBlock()) << "the probe does not keep the lock";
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
    const auto race = testsupport::RaceForExclusion(6, std::chrono::seconds(3), EnterSetupBlock,
                                                    [] { ExitSetupBlock(); });
    EXPECT_EQ(race.overlaps, 0);
    EXPECT_GT(race.entries, 100) << "the processes should have taken the lock many times";
}

TEST_F(SetupLockTest, LauncherEndsAtOnceWhileTheLockFileExists) {
    testsupport::WriteFile(g_setup_lock_file_name, "");
    const auto started = std::chrono::steady_clock::now();
    // No display and no platform plugin: reaching the window system would fail.
    const auto result = testsupport::RunProgram(CORVANA_TEST_LAUNCHER, {}, {{"QT_QPA_PLATFORM", "none"}});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
