/*
 * Checks the text of a desktop entry, the choice of the desktop folder and the writing of the
 * entry file. The text tests need no files, and ExecLine cuts out the one line whose quoting is
 * hard. The folder test rewrites a user-dirs.dirs file in a second home for each row, and the last
 * test writes over a symbolic link.
 */
#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::DesktopEntry;
using testsupport::ScopedEnvironment;
using testsupport::TemporaryFolder;

// Gives the Exec line without its line break, or an empty string if there is none. The leading
// newline in the search ties the match to the start of a line; start + 1 steps over it, and the
// length runs up to the next newline.
std::string ExecLine(const std::string& program) {
    const std::string text = platform::DesktopEntryText({"Corvana", program, "", ""});
    const std::size_t start = text.find("\nExec=");
    return start == std::string::npos ? std::string() : text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

// What the desktop entry format reserves inside a quoted argument is escaped,
// and then the key file's own escape of the backslash applies.
TEST(DesktopEntryText, QuotesTheProgramAsTheFormatAsks) {
    // In the third row $ becomes \$ by the quoting rule and then \\$ by the key file's rule, which
    // a C++ literal spells with four backslashes. A single backslash is doubled twice and ends as
    // four, spelled with eight. A percent sign is doubled, since it starts a field code in Exec.
    // Spaces and Japanese letters stay as they are inside the quotes.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/home/a/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana",
         "Exec=\"/home/a/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana\""},
        {"/home/with space/Uninstall Corvana", "Exec=\"/home/with space/Uninstall Corvana\""},
        {"/home/$USER/`x`/\"q\"", "Exec=\"/home/\\\\$USER/\\\\`x\\\\`/\\\\\"q\\\\\"\""},
        {"/home/a\\b", "Exec=\"/home/a\\\\\\\\b\""},
        {"/home/100%/x", "Exec=\"/home/100%%/x\""},
        {"/home/ユーザー/Corvana", "Exec=\"/home/ユーザー/Corvana\""},
    };
    for (const auto& [program, exec] : cases) {
        EXPECT_EQ(ExecLine(program), exec) << program;
    }
}

TEST(DesktopEntryText, NamesTheIconAndTheWindowClass) {
    const std::string text = platform::DesktopEntryText({"Uninstall Corvana", "/p/U", "/p/AppIcon-256.png", "U"});
    // The whole text is compared, so a new key or another order of keys has to be entered here
    // too.
    EXPECT_EQ(text,
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Uninstall Corvana\nExec=\"/p/U\"\n"
              "Icon=/p/AppIcon-256.png\nTerminal=false\nStartupNotify=true\nStartupWMClass=U\n");
}

// Another user's home (an installation for someone else): its user-dirs.dirs is
// read, never run, and only its documented forms count.
TEST(DesktopFolderOfHome, AnotherHomesFolderIsReadFromItsUserDirsFile) {
    TemporaryFolder own;
    // HOME names a different folder from the one asked about, so a $HOME that was expanded from
    // the environment would give a path under own and fail.
    ScopedEnvironment home("HOME", own.path().c_str());
    TemporaryFolder other;
    std::filesystem::create_directories(other / ".config");
    // The first three rows are accepted forms. The two touch commands would leave a file named ran
    // if a shell ever saw them; they, the relative path and the commented line fall back to
    // Desktop.
    const struct {
        std::string line;
        std::string folder;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"", other / "デスクトップ"},
        {"XDG_DESKTOP_DIR=\"/srv/desks/a\"", "/srv/desks/a"},
        {"XDG_DESKTOP_DIR=\"$HOME\"", other.path()},
        {"XDG_DESKTOP_DIR=\"`touch " + other / "ran" + "`\"", other / "Desktop"},
        {"XDG_DESKTOP_DIR=\"$(touch " + other / "ran" + ")\"", other / "Desktop"},
        {"XDG_DESKTOP_DIR=relative", other / "Desktop"},
        {"# XDG_DESKTOP_DIR=\"/commented\"", other / "Desktop"},
    };
    for (const auto& [line, folder] : cases) {
        // The music line comes first, so the reader has to pass over another key to reach the one
        // it wants.
        testsupport::WriteFile(other / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n" + line + "\n");
        EXPECT_EQ(platform::DesktopFolderOfHome(other.path()), folder) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(other / "ran"));
    std::filesystem::remove(other / ".config/user-dirs.dirs");
    EXPECT_EQ(platform::DesktopFolderOfHome(other.path()), other / "Desktop");
}

TEST(WriteDesktopEntry, ReplacesALinkAndIsExecutable) {
    TemporaryFolder folder;
    // A write that followed this link would land in /etc/hostname, so the link itself has to be
    // replaced.
    ASSERT_EQ(symlink("/etc/hostname", (folder / "Corvana.desktop").c_str()), 0);
    ASSERT_TRUE(platform::WriteDesktopEntry(folder / "Corvana.desktop", {"Corvana", "/p/Corvana", "", "Corvana"}));
    struct stat status {};
    // lstat looks at the entry itself; stat would follow a link left in place and report a regular
    // file all the same.
    ASSERT_EQ(lstat((folder / "Corvana.desktop").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_NE(testsupport::ReadFile("/etc/hostname").find('\n'), std::string::npos) << "the link's target is untouched";
}

}  // namespace
