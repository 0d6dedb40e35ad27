// The three bundles as the build lays them out: what every program reads from
// its own bundle at run time must be there, in both languages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Common/SupportCheck.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Plist.h"
#include "platform/StringsTable.h"
#include "tests/support/TestSupport.h"

namespace {

// Each name is used both to build the path of a bundle and as the executable and bundle name
// expected in its info, so the directory and those two entries have to agree.
const std::vector<std::string> kPrograms = {"Corvana", "SetupCorvana", "UninstallCorvana"};

std::string BundlePath(const std::string& program) { return testsupport::DistDir() + "/" + program + ".app"; }

// Counts matches that don't overlap, since each search resumes just past the last hit: "%@ of %@"
// gives 2 for "%@". The part must not be empty, because the position would then never advance and
// the loop would not end.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(ShippedBundles, InfoExecutableAndASupportRangeThatTheRunningKernelMeets) {
    // Cleared before any check so that a value inherited from the calling environment can't affect
    // the result.
    unsetenv("CORVANA_SYSTEM_VERSION_PLIST");
    for (const std::string& program : kPrograms) {
        const platform::Bundle bundle(BundlePath(program));
        EXPECT_EQ(bundle.infoString("CFBundleExecutable"), program);
        EXPECT_EQ(bundle.infoString("CFBundleName"), program);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The added dot stops a longer first part from matching, and a missing identifier
        // becomes an empty string, which fails.
        EXPECT_EQ(bundle.infoString("CFBundleIdentifier").value_or("").rfind(CORVANA_TEST_VENDOR_PREFIX ".", 0), 0u)
            << program;
        EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), CORVANA_TEST_PRODUCT_VERSION);
        EXPECT_EQ(access(bundle.executablePath().c_str(), X_OK), 0) << bundle.executablePath();

        // The two support checks below take no bundle argument, so the main bundle has to be
        // switched to the one under test before they are called.
        platform::Bundle::SetMainBundlePathForTesting(bundle.bundlePath());
        std::optional<std::string> message;
        EXPECT_TRUE(pathSpecKey("SupportMin").has_value()) << program;
        EXPECT_TRUE(CheckOSVersion("Localizable", &message)) << program << ": " << message.value_or("");
        // Undone on each pass so that the override doesn't leak into later tests. The checks above
        // are all EXPECT, which carry on after a failure, so this line is still reached.
        platform::Bundle::SetMainBundlePathForTesting(std::nullopt);
    }
}

// Keys are split by what their values may hold: texts must contain no percent sign at all, formats
// exactly one placeholder.
struct TableCase {
    std::string program;
    std::string table;
    std::vector<std::string> texts;
    std::vector<std::string> formats;  // each carries one "%@"
};

TEST(ShippedBundles, StringsTablesHaveEveryKeyInBothLanguages) {
    // Keys are looked up letter for letter, so their spelling here must equal the spelling in the
    // tables, odd forms included.
    const TableCase cases[] = {
        {"Corvana",
         "Localizable",
         {"MainMsgTitle", "MainMsgMain", "MainMsgSub", "MainMsgAbout", "MainMsgCaution", "MainMsgDownloadWait",
          "MainMsgDownloadSuccess", "MainMsgDownloadFailed", "RemoteSupportIsAlreadyRunning", "CommonTitle", "OK",
          "UpdateDlgMsg", "Yes", "No", "UpdateError", "UpdateErrorDownloadFailed", "UpdateErrorExecFailed",
          "OsVersionGetError"},
         {"CreateDirectoryFailedBecauseFileofSameNameExist", "NotWritableDirecotyOrFileExist", "OsVersionDlgMsg"}},
        {"SetupCorvana",
         "Localizable",
         {"InstallerCannotMultipleLaunch", "OnlyAdminUserCanInstall", "ApplicationIsAlreadyInstalled",
          "UpdateProcessFailed", "InstallFinishedAndConfirmLaunch", "OK", "OsVersionGetError"},
         {"CreateDirectoryFailedBecauseFileofSameNameExist", "NotWritableDirecotyOrFileExist",
          "ApplicationLaunchFailed", "OsVersionDlgMsg"}},
        {"UninstallCorvana",
         "main",
         {"IDS_APPTITLE", "IDS_INFOTEXT_STILLACTIVE", "IDS_OK", "IDS_INFOTEXT_CONFIRM", "IDS_YES", "IDS_NO",
          "IDS_INFOTEXT_TRYBYHAND"},
         {}},
    };
    for (const TableCase& c : cases) {
        for (const std::string language : {"en", "ja"}) {
            const std::string path =
                BundlePath(c.program) + "/Contents/Resources/" + language + ".lproj/" + c.table + ".strings";
            const auto contents = platform::ReadFileContents(path);
            // ASSERT rather than EXPECT, because the contents are dereferenced next. A failure
            // leaves the whole test, so later languages and programs go unchecked in that run.
            ASSERT_TRUE(contents.has_value()) << path;
            const platform::StringsParseResult parsed = platform::ParseStringsText(*contents);
            EXPECT_FALSE(parsed.error.has_value()) << path << ": " << parsed.error.value_or("");
            for (const std::string& key : c.texts) {
                const auto found = parsed.entries.find(key);
                // Has to stop here when the key is absent, as the end iterator must not be
                // dereferenced below.
                ASSERT_NE(found, parsed.entries.end()) << path << ": " << key;
                EXPECT_FALSE(found->second.empty()) << path << ": " << key;
                EXPECT_EQ(found->second.find('%'), std::string::npos) << path << ": " << key;
            }
            for (const std::string& key : c.formats) {
                const auto found = parsed.entries.find(key);
                ASSERT_NE(found, parsed.entries.end()) << path << ": " << key;
                // The two counts work together: "%d" fails this one with 0, while "%@ at 100%"
                // passes it with 1 but fails the next with 2. Only a single "%@" and no other
                // percent sign satisfies both.
                EXPECT_EQ(Occurrences(found->second, "%@"), 1u) << path << ": " << key;
                EXPECT_EQ(Occurrences(found->second, "%"), 1u) << path << ": " << key;
            }
        }
    }
}

TEST(ShippedBundles, LauncherSettingsPointAtTheUpdateServer) {
    const auto settings = platform::Bundle(BundlePath("Corvana")).dictionaryResource("Settings");
    ASSERT_TRUE(settings.has_value());
    const std::string base = CORVANA_TEST_UPDATE_BASE_URL;
    for (const char* key : {"RemoteSupportURL", "Updater", "VersionFile"}) {
        const auto url = platform::StringForKey(*settings, key);
        ASSERT_TRUE(url.has_value()) << key;
        EXPECT_EQ(url->rfind(base, 0), 0u) << key << ": " << *url;
        // A URL equal to the base passes the prefix test above, so the length shows that something
        // follows it.
        EXPECT_GT(url->size(), base.size()) << key;
    }
    // A missing entry counts as an empty string with 0 placeholders and fails too.
    EXPECT_EQ(Occurrences(platform::StringForKey(*settings, "Updater").value_or(""), "%@"), 1u);
    const std::string local = platform::StringForKey(*settings, "VersionFileLocal").value_or("");
    // The path is joined from adjacent literals at compile time, so the prefix macro must expand
    // to a string literal.
    EXPECT_EQ(local.rfind("/Library/Preferences/" CORVANA_TEST_VENDOR_PREFIX ".", 0), 0u) << local;
    for (const char* key : {"LinkOstrel", "LinkKelvra"}) {
        // These links need not start with the update base; the prefix matches both http and https,
        // and a missing key fails.
        EXPECT_EQ(platform::StringForKey(*settings, key).value_or("").rfind("http", 0), 0u) << key;
    }
}

}  // namespace
