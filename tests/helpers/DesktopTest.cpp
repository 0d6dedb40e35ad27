/*
 * Tests the helpers that deal with the user's desktop: making an entry on it, handing folders and
 * web addresses to its opener, and asking a running installer to quit. HOME, XDG_CONFIG_HOME and
 * CORVANA_OPEN_PROGRAM are pointed into a temporary folder, so the real desktop is not touched.
 * What is opened goes to a script that records its arguments, and the tests poll for that record
 * because the opener may still be running when the call returns.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Common/SystemHelpers.h"
#include "platform/ProcessTable.h"
#include "platform/Scripts.h"
#include "platform/Workspace.h"
#include "tests/helpers/ChildProcesses.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using helperstest::ScopedEnvironment;
using helperstest::WaitUntil;
using helperstest::WriteScript;
using testsupport::ReadFile;
using testsupport::TemporaryFolder;

TEST(CreateAliasAtDesktop, MakesADesktopEntryOnTheCurrentUsersDesktop) {
    TemporaryFolder folder;
    fs::create_directory(folder / "home");
    const ScopedEnvironment home("HOME", folder / "home");
    const ScopedEnvironment config("XDG_CONFIG_HOME", folder / "home/.config");
    // Nothing is created at this path: the entry is written from the path text alone, whether or
    // not the bundle exists.
    const std::string target = folder / "Product/Corvana.app";

    const std::optional<std::string> alias = CreateAliasAtDesktop(target, "Corvana");
    ASSERT_TRUE(alias);
    EXPECT_EQ(*alias, folder / "home/Desktop/Corvana.desktop");
    // symlink_status does not follow links, so a symbolic link made in place of an entry file
    // would fail here.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(*alias)));
    EXPECT_EQ(access(alias->c_str(), X_OK), 0) << "a desktop starts only an executable entry";
    EXPECT_NE(ReadFile(*alias).find("\nExec=\"" + target + "/Contents/MacOS/Corvana\"\n"), std::string::npos)
        << ReadFile(*alias);
    EXPECT_NE(ReadFile(*alias).find("\nStartupWMClass=Corvana\n"), std::string::npos);

    EXPECT_FALSE(CreateAliasAtDesktop(target, "Corvana")) << "an item of that name is there already";
    // Each name would lead out of the desktop folder, into a sub-folder of it, or to no name at
    // all. "../Outside" would end up as home/Outside.desktop, which is looked for below.
    for (const char* name : {"../Outside", "a/b", "..", ""}) {
        EXPECT_FALSE(CreateAliasAtDesktop(target, name)) << name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "home/Outside.desktop")));
}

// The desktop folder is where the user's desktop says it is, in any language.
TEST(CreateAliasAtDesktop, GoesToTheDesktopFolderThatTheUserConfigured) {
    TemporaryFolder folder;
    fs::create_directories(folder / "home/.config");
    // The value holds a literal $HOME, which the helper has to replace with the home folder set on
    // the next line.
    testsupport::WriteFile(folder / "home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n");
    const ScopedEnvironment home("HOME", folder / "home");
    const ScopedEnvironment config("XDG_CONFIG_HOME", folder / "home/.config");

    const std::optional<std::string> alias = CreateAliasAtDesktop(folder / "Product/Corvana.app", "Corvana");
    ASSERT_TRUE(alias);
    EXPECT_EQ(*alias, folder / "home/デスクトップ/Corvana.desktop");
    EXPECT_FALSE(fs::exists(folder / "home/Desktop"));
}

class DesktopOpenerTest : public ::testing::Test {
protected:
    // The desktop's opener is a script that writes what it was given into "opened".
    DesktopOpenerTest() : opener_("CORVANA_OPEN_PROGRAM", folder_ / "opener") {
        // The script writes to "opened.part" and then renames it, so "opened" appears with its
        // whole content. Writing to it directly would let waitForOpened find the file while it is
        // still empty.
        WriteScript(folder_ / "opener", "printf '%s' \"$*\" > \"" + opened() + ".part\"; mv \"" + opened() +
                                            ".part\" \"" + opened() + "\"");
    }
    std::string opened() const { return folder_ / "opened"; }
    std::string waitForOpened() const {
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(opened()); }));
        return ReadFile(opened());
    }

    // folder_ must stay declared before opener_, whose initialiser builds a path from it.
    // Destruction runs the other way round: the variable is restored first, then the folder goes.
    TemporaryFolder folder_;
    ScopedEnvironment opener_;
};

TEST_F(DesktopOpenerTest, OpenFinderHandsTheFolderToTheOpener) {
    fs::create_directory(folder_ / "Corvana");
    const std::optional<std::string> result = OpenFinder(folder_ / "Corvana");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, folder_ / "Corvana");
    EXPECT_EQ(waitForOpened(), folder_ / "Corvana");
}

TEST_F(DesktopOpenerTest, RelativePathsReachTheOpenerAsAbsolutePaths) {
    fs::create_directory(folder_ / "-folder");
    const fs::path before = fs::current_path();
    fs::current_path(folder_.path());
    // A name with a leading dash would look like an option if it reached the opener as it stands;
    // an absolute path begins with a slash. The result is kept and checked after the working
    // folder is put back, because a failed ASSERT_TRUE returns at once and would leave later tests
    // in a deleted folder.
    const bool opened = platform::OpenFile("-folder");
    fs::current_path(before);
    ASSERT_TRUE(opened);
    // The temporary folder may itself lie behind a link, while the working folder is reported with
    // links resolved, hence canonical for the expected path.
    EXPECT_EQ(waitForOpened(), (fs::canonical(folder_.path()) / "-folder").string());
}

TEST_F(DesktopOpenerTest, NothingToOpenOrNoOpener) {
    EXPECT_FALSE(OpenFinder(folder_ / "missing"));
    // This covers the fixture's own setting of the same variable and is destroyed before it, so
    // the values are restored in the right order.
    const ScopedEnvironment noOpener("CORVANA_OPEN_PROGRAM", folder_ / "no-such-opener");
    fs::create_directory(folder_ / "Corvana");
    EXPECT_FALSE(OpenFinder(folder_ / "Corvana"));
}

TEST_F(DesktopOpenerTest, ApplicationBundleIsStartedNotHandedToTheOpener) {
    const std::string bundle = folder_ / "Corvana.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    WriteScript(bundle + "/Contents/MacOS/Corvana", "touch \"" + folder_ / "started" + "\"");
    ASSERT_TRUE(platform::OpenFile(bundle));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder_ / "started"); }));
    // Checked after the bundle's program has left its mark, when the choice between starting and
    // opening has been made.
    EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(DesktopOpenerTest, WebAddressesNeedAScheme) {
    EXPECT_FALSE(platform::OpenURL("-no-scheme"));
    EXPECT_FALSE(platform::OpenURL("www.example.com"));
    ASSERT_TRUE(platform::OpenURL("https://example.com/a b?q=1"));
    EXPECT_EQ(waitForOpened(), "https://example.com/a b?q=1");
}

TEST(QuitInstallerApplication, AsksThisUsersInstallerToEnd) {
    TemporaryFolder folder;
    helperstest::RunningCopy installer(folder.path(), "Installer");
    const auto others = platform::FindProcessesByCommandName("Installer", testsupport::NobodyUid());
    ASSERT_TRUE(others);
    EXPECT_EQ(std::count(others->begin(), others->end(), installer.pid()), 0) << "not the user's process";

    EXPECT_TRUE(platform::QuitInstallerApplication());
    // The copy of sleep would also end by itself after 30 seconds, but with an exit status. Ending
    // by SIGTERM shows that it was asked to quit, neither left to run out nor killed outright.
    const int status = installer.waitForEnd();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
