#include <gtest/gtest.h>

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

void ExpectLookups(std::span<const LookupCase> cases) {
    for (const LookupCase& lookup : cases) {
        EXPECT_EQ(IsProcessRunning(lookup.sought), lookup.running) << lookup.sought;
    }
}

TEST(IsProcessRunning, LongCommandNamesMatchOnTheKernelsCharacters) {
    TemporaryFolder folder;
    const std::string name = "CorvanaLongProcess1";
    ASSERT_EQ(name.size(), 19u);
    const RunningCopy process(folder.path(), name);

    const LookupCase cases[] = {
        {"CorvanaLongProcess1", true},
        {"/Applications/CorvanaLongProcess1.app", true},
        {"CorvanaLongProcXYZ", true},  // the same first 15 characters
        {"CorvanaLongPro", false},     // shorter than what the kernel keeps: must be equal
        {"CorvanaLongProcess1X", true},
    };
    ExpectLookups(cases);
}

TEST(IsProcessRunning, ShortNamesMustBeEqual) {
    TemporaryFolder folder;
    const RunningCopy client(folder.path(), "VelquinClient");

    const LookupCase cases[] = {
        {"VelquinClient", true},
        {"/Users/someone/Applications/VelquinClient.app", true},
        {"Velquin", false},
        {"VelquinClientX", false},
        {"velquinclient", false},
        {"", false},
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

}  // namespace
