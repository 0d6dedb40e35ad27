#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <span>

#include "Common/SystemHelpers.h"
#include "platform/ProcessTable.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

using helperstest::RunningCopy;
using testsupport::TemporaryFolder;

struct LookupCase {
    const char* sought;
    bool running;
};

bool WaitUntilRunning(const std::string& name) {
    return helperstest::WaitUntil([&] { return IsProcessRunning(name); });
}

void ExpectLookups(std::span<const LookupCase> cases) {
    for (const LookupCase& lookup : cases) {
        EXPECT_EQ(IsProcessRunning(lookup.sought), lookup.running) << lookup.sought;
    }
}

TEST(IsProcessRunning, LongProgramNamesMatchOnTheirFirstSixteenCharacters) {
    TemporaryFolder folder;
    const std::string name = "CorvanaLongProcess1";
    ASSERT_EQ(name.size(), 19u);
    const RunningCopy process(folder.path(), name);

    const LookupCase cases[] = {
        {"CorvanaLongProcess1", true},  {"/Applications/CorvanaLongProcess1.app", true},
        {"CorvanaLongProceXYZ", true},  // the same first 16 characters
        {"CorvanaLongProcXYZ", false},  // the same first 15 only
        {"CorvanaLongPro", false},      // shorter than what is kept: must be equal
        {"CorvanaLongProcess1X", true},
    };
    ExpectLookups(cases);
}

// A bundle's program started through a command link (bin/corvana) is found by
// the program's name, not by the link's, which is what the kernel's command name holds.
TEST(IsProcessRunning, AProgramStartedThroughALinkIsFoundByItsOwnName) {
    TemporaryFolder folder;
    const RunningCopy launcher(folder.path(), "Corvana", "corvana");
    ASSERT_EQ(testsupport::ReadFile("/proc/" + std::to_string(launcher.pid()) + "/comm"), "corvana\n");

    const LookupCase cases[] = {
        {"Corvana", true}, {"/home/someone/Kelvra/Corvana/Corvana.app", true}, {"corvana", false}};
    ExpectLookups(cases);
    EXPECT_EQ(platform::RunningProcessCommandName(launcher.pid()), "Corvana");
}

// An update replaces the program's file under a running launcher: the process
// still runs that program.
TEST(IsProcessRunning, AProgramWhoseFileWasReplacedIsStillFound) {
    TemporaryFolder folder;
    const RunningCopy launcher(folder.path(), "Corvana");
    ASSERT_TRUE(WaitUntilRunning("Corvana"));
    std::filesystem::remove(folder / "Corvana");
    EXPECT_TRUE(IsProcessRunning("Corvana"));
}

TEST(IsProcessRunning, ShortNamesMustBeEqual) {
    TemporaryFolder folder;
    const RunningCopy client(folder.path(), "VelquinClient");

    const LookupCase cases[] = {
        {"VelquinClient", true},  {"/Users/someone/Applications/VelquinClient.app", true},
        {"Velquin", false},       {"VelquinClientX", false},
        {"velquinclient", false}, {"", false},
    };
    ExpectLookups(cases);
}

TEST(IsProcessRunning, BundlePathLooksForTheBundleName) {
    TemporaryFolder folder;
    const RunningCopy launcher(folder.path(), "Corvana");
    EXPECT_TRUE(IsProcessRunning(folder / "Corvana.app"));
    EXPECT_TRUE(IsProcessRunning("Corvana"));
}

TEST(IsProcessRunning, EndedProcessIsNotFound) {
    TemporaryFolder folder;
    {
        RunningCopy process(folder.path(), "CorvanaGone");
        ASSERT_TRUE(IsProcessRunning("CorvanaGone"));
    }
    EXPECT_FALSE(IsProcessRunning("CorvanaGone"));
}

TEST(FindProcessesByCommandName, FindsThePidAndFiltersByRealUser) {
    TemporaryFolder folder;
    const RunningCopy process(folder.path(), "CorvanaFind");
    const auto mine = platform::FindProcessesByCommandName("CorvanaFind", getuid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(*mine, std::vector<pid_t>{process.pid()});
    const auto others = platform::FindProcessesByCommandName("CorvanaFind", getuid() + 1);
    ASSERT_TRUE(others);
    EXPECT_TRUE(others->empty());
}

// A process that has ended but that its parent has not reaped yet is not running:
// in a container whose first process never reaps, it would otherwise stay for good.
TEST(IsProcessRunning, AnEndedProcessNotYetReapedDoesNotCount) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "CorvanaZombie");
        _exit(0);
    }
    // Until it is reaped, the ended child stays in the table as a zombie.
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    for (int i = 0; i < 200 && testsupport::ReadFile(stat).find(") Z") == std::string::npos; ++i) {
        usleep(10000);
    }
    ASSERT_NE(testsupport::ReadFile(stat).find("(CorvanaZombie) Z"), std::string::npos);
    EXPECT_FALSE(IsProcessRunning("CorvanaZombie"));
    EXPECT_EQ(platform::FindProcessesByCommandName("CorvanaZombie"), std::vector<pid_t>{});
    waitpid(child, nullptr, 0);
}

}  // namespace
