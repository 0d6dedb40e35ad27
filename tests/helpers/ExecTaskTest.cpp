/*
 * Tests running other programs, through ExecTask and through the platform calls RunTask and
 * LaunchDetachedTask. Small shell scripts report what they were given, so that arguments, standard
 * streams and open descriptors are checked from the child's side. The tests keep two outcomes
 * apart: a tool that ran, whatever its exit status, is a success, while one that could not be
 * started is a failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Common/SystemHelpers.h"
#include "platform/Task.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

using helperstest::WriteScript;
using testsupport::TemporaryFolder;

struct ToolCase {
    const char* what;
    const char* body;
    // nullopt passes no list at all, which the tool must see as zero arguments; an empty string
    // inside a list is still an argument and prints as "[]".
    std::optional<std::vector<std::string>> arguments;
    int exitStatus;
    const char* output;
};

// Each tool is a script; its output shows what it got and where its streams went.
const ToolCase kToolCases[] = {
    {"exit status 3", "echo done; exit 3", std::nullopt, 3, "done\n"},
    {"no argument list", "echo \"$#\"", std::nullopt, 0, "0\n"},
    {"arguments reach the tool unchanged, never through a shell", "printf '[%s]' \"$@\"",
     std::vector<std::string>{"a b", "$(echo x)", "'", "*", ""}, 0, "[a b][$(echo x)]['][*][]"},
    {"standard input is the null device", "cat; echo end", std::nullopt, 0, "end\n"},
    {"standard error is not collected", "echo hidden >&2; echo shown", std::nullopt, 0, "shown\n"},
};

TEST(ExecTask, RunsToolsToTheirEnd) {
    TemporaryFolder folder;
    for (const ToolCase& tool : kToolCases) {
        SCOPED_TRACE(tool.what);
        const std::string path = folder / "tool";
        WriteScript(path, tool.body);
        // Neither starting value is an expected result, so both must be overwritten. "old" also
        // shows that the output replaces the text and is not appended to it.
        int exitStatus = -1;
        std::string output = "old";
        ASSERT_TRUE(ExecTask(path, tool.arguments, &exitStatus, &output));
        EXPECT_EQ(exitStatus, tool.exitStatus);
        EXPECT_EQ(output, tool.output);
    }
}

TEST(ExecTask, OutParametersMayBeAbsent) {
    EXPECT_TRUE(ExecTask("/bin/sh", std::vector<std::string>{"-c", "exit 3"}, nullptr, nullptr));
}

TEST(ExecTask, ToolThatCannotStartIsFalseAndLeavesOutParameters) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "not-executable", "#!/bin/sh\necho no\n", 0644);
    // Three ways of failing to start: no such file, a file without the execute bit, and a folder.
    // The values 42 and "untouched" must survive each of them.
    for (const std::string& path : {folder / "missing", folder / "not-executable", folder.path()}) {
        SCOPED_TRACE(path);
        int exitStatus = 42;
        std::string output = "untouched";
        EXPECT_FALSE(ExecTask(path, std::nullopt, &exitStatus, &output));
        EXPECT_EQ(exitStatus, 42);
        EXPECT_EQ(output, "untouched");
    }
}

TEST(ExecTask, CollectsMegabytesOfOutputWithoutBlocking) {
    // 8 MiB is far more than a pipe holds, 64 KiB by default on Linux. A caller that waited for
    // the exit before reading would hang, as head would be blocked on the full pipe.
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    std::string output;
    int exitStatus = -1;
    ASSERT_TRUE(ExecTask("/bin/sh",
                         std::vector<std::string>{"-c", "head -c " + std::to_string(kSize) + " /dev/zero; exit 4"},
                         &exitStatus, &output));
    EXPECT_EQ(exitStatus, 4);
    EXPECT_EQ(output.size(), kSize);
}

TEST(ExecTask, ToolGetsNoneOfTheCallersOtherDescriptors) {
    const int inherited = open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(inherited, 0);
    // The shell replaces $$ with its own process number, so the path names the descriptor inside
    // the tool and not in this test. If open gave 5, the tool looks for /proc/<its pid>/fd/5.
    const std::string fd = "/proc/$$/fd/" + std::to_string(inherited);
    std::string output;
    ASSERT_TRUE(ExecTask("/bin/sh", std::vector<std::string>{"-c", "test -e " + fd + " && echo open || echo closed"},
                         nullptr, &output));
    close(inherited);
    EXPECT_EQ(output, "closed\n");
}

TEST(RunTask, ToolThatCannotStartSaysWhy) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "not-executable", "#!/bin/sh\necho no\n", 0644);
    // Executing a folder is refused with EACCES, the same error as for a file without the execute
    // bit. Both calls must report the child's failed start to the caller, even the detached one,
    // which does not wait for a tool to finish.
    const std::pair<std::string, int> cases[] = {
        {folder / "missing", ENOENT}, {folder / "not-executable", EACCES}, {folder.path(), EACCES}};
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        const auto result = platform::RunTask(path, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().value(), error) << result.error().message();
        const auto launch = platform::LaunchDetachedTask(path, {});
        ASSERT_FALSE(launch);
        EXPECT_EQ(launch.error().value(), error) << launch.error().message();
    }
}

TEST(RunTask, ToolEndedBySignalGivesTheSignal) {
    // The shell sends the signal to itself. Being ended so still counts as having run: there is a
    // result, and terminationStatus then holds the signal number, not an exit code.
    const auto result = platform::RunTask("/bin/sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->endedBySignal);
    EXPECT_EQ(result->terminationStatus, SIGTERM);
}

}  // namespace
