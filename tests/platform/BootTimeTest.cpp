/*
 * Checks LastBootTime first against the running system and then against small statistics files.
 * For the second part, CORVANA_PROC_STAT names the file to read, and a table pairs each content
 * with the expected seconds or with nothing.
 */
#include "platform/BootTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono;
using platform::LastBootTime;

TEST(BootTimeTest, TheSystemStartedInThePast) {
    const auto boot = LastBootTime();
    ASSERT_TRUE(boot.has_value());
    EXPECT_LT(*boot, system_clock::now());
    EXPECT_GT(*boot, system_clock::time_point(seconds(946684800))) << "before the year 2000";
}

struct StatisticsCase {
    const char* contents;  // nullptr: the named file does not exist
    std::optional<long long> bootSeconds;
};

TEST(BootTimeTest, ReadsTheBootTimeLineOfTheNamedStatistics) {
    const StatisticsCase cases[] = {
        {"cpu  10 0 5 100\nbtime 1700000000\nprocesses 42\n", 1700000000},
        {"btime 1700000000", 1700000000},
        {"cpu  10 0 5 100\nprocesses 42\n", std::nullopt},
        {"btime soon\n", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    testsupport::TemporaryFolder folder;
    for (const StatisticsCase& test : cases) {
        const std::string path = folder / "stat";
        // All rows share one path, so the file of the row before must go, or the nullptr row would
        // find it.
        std::remove(path.c_str());
        if (test.contents) testsupport::WriteFile(path, test.contents);
        const testsupport::ScopedEnvironment named("CORVANA_PROC_STAT", path.c_str());
        const auto boot = LastBootTime();
        SCOPED_TRACE(test.contents ? test.contents : "(no file)");
        // An ASSERT, since a mismatch here would let the comparison below dereference an empty
        // bootSeconds.
        ASSERT_EQ(boot.has_value(), test.bootSeconds.has_value());
        if (boot) {
            EXPECT_EQ(duration_cast<seconds>(boot->time_since_epoch()).count(), *test.bootSeconds);
        }
    }
}

}  // namespace
