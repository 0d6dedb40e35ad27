/*
 * Sends standard error to a file, logs from several threads at once and then reads the file back
 * line by line, so that entries mixed into each other would fail the match.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/CapturedStandardError.h"
#include "tests/support/TestSupport.h"

namespace {

using platformtests::CapturedStandardError;

TEST(LogTest, EachEntryIsOneWholeLineEvenFromManyThreads) {
    testsupport::TemporaryFolder folder;
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    {
        // The inner block ends the capture before the file is read.
        CapturedStandardError capture(folder / "stderr");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEntries; ++i) platform::LogFormat("thread %d entry %d %@", t, i, "テキスト 100%");
            });
        }
        for (auto& thread : threads) thread.join();
        platform::Log("first\nsecond");
    }
    const std::regex entry(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )") + program_invocation_short_name +
                           R"(\[)" + std::to_string(getpid()) + R"(:\d+\] thread \d entry \d+ テキスト 100%)");
    std::istringstream lines(testsupport::ReadFile(folder / "stderr"));
    std::string line;
    int count = 0;
    // Stops after 8 * 200 = 1600 lines without reading further, which leaves the two lines of the
    // last entry for the checks below.
    while (count < kThreads * kEntries && std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEntries);
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.ends_with("] first")) << line;
    ASSERT_TRUE(std::getline(lines, line));
    // A line break inside a message is written as it is, so the second line carries no time or
    // thread prefix.
    EXPECT_EQ(line, "second");
    EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
