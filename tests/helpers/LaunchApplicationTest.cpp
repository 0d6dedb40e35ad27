/*
 * Launches throwaway bundles whose program is a shell script, and judges LaunchApplicationWithArgs
 * by the report that script leaves in the same temporary folder. The launching tests build a
 * bundle, start it, poll until the report exists and then read its lines by position, so the
 * script's output order and the indexes in the tests must change together.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "Common/SystemHelpers.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

using helperstest::WaitUntil;
using testsupport::ReadFile;
using testsupport::TemporaryFolder;

// Makes <folder>/<name>.app whose program waits a moment, then writes into
// <folder>/report its argument count, its arguments, its session and where its
// standard output goes.
std::string MakeReportingBundle(const TemporaryFolder& folder, const std::string& name) {
    const std::string bundle = folder / (name + ".app");
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    // The rename at the end makes the report appear whole, so a test that polls for it cannot read
    // half of it. The output target is read before the braces because inside them descriptor 1 is
    // already the report file. Field 6 of stat is the session id. Without arguments the second
    // line is "[]".
    helperstest::WriteScript(bundle + "/Contents/MacOS/" + name,
                             "sleep 1\n"
                             "report=" +
                                 folder / "report" +
                                 "\n"
                                 "output=$(readlink /proc/$$/fd/1)\n"
                                 "{ echo \"$#\"; printf '[%s]' \"$@\"; echo\n"
                                 "  cut -d' ' -f6 /proc/$$/stat\n"
                                 "  echo \"$output\"; } > \"$report.part\"\n"
                                 "mv \"$report.part\" \"$report\"");
    return bundle;
}

std::vector<std::string> ReportLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LaunchApplicationWithArgs, StartsTheBundleProgramWhichOutlivesItsCaller) {
    TemporaryFolder folder;
    const std::string bundle = MakeReportingBundle(folder, "SetupCorvana");

    // The caller is a child process that ends right after the call.
    const pid_t caller = fork();
    // _exit skips destructors, so the child does not delete the temporary folder it shares with
    // the parent.
    if (caller == 0) {
        _exit(LaunchApplicationWithArgs(bundle, std::vector<std::string>{"-updater", "two words"}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Relies on the script's one-second sleep: no report yet means the call returned without
    // waiting for the program.
    ASSERT_FALSE(std::filesystem::exists(folder / "report")) << "the program should still be waiting";

    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder / "report"); }));
    const std::vector<std::string> report = ReportLines(folder / "report");
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "2");
    EXPECT_EQ(report[1], "[-updater][two words]");
    // The forked caller inherits this test's session, so an equal id would mean the program had
    // stayed in it.
    EXPECT_NE(report[2], std::to_string(getsid(0))) << "the program runs in a session of its own";
    EXPECT_EQ(report[3], "/dev/null");
}

TEST(LaunchApplicationWithArgs, NoArgumentList) {
    TemporaryFolder folder;
    const std::string bundle = MakeReportingBundle(folder, "Tool");
    ASSERT_TRUE(LaunchApplicationWithArgs(bundle, std::nullopt));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder / "report"); }));
    EXPECT_EQ(ReportLines(folder / "report").at(0), "0");
}

TEST(LaunchApplicationWithArgs, BundleWithoutItsProgramIsFalse) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "Empty.app/Contents/MacOS");
    // The first bundle has its folders but no program named Empty; the second does not exist at
    // all.
    EXPECT_FALSE(LaunchApplicationWithArgs(folder / "Empty.app", std::nullopt));
    EXPECT_FALSE(LaunchApplicationWithArgs(folder / "Missing.app", std::vector<std::string>{"-updater"}));
}

}  // namespace
