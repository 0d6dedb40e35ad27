// What a package may not do to the installation: names that leave their folder,
// values of the wrong type; the installed product surviving a replacement that
// fails or may not happen; an unprivileged user replacing an installation.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Plist.h"
#include "tests/install/InstallFixture.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace {

// Everything below a folder, as relative paths, sorted.
std::vector<std::string> TreeOf(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        entries.push_back(fs::relative(it->path(), folder).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

struct BadSettingCase {
    const char* name;
    const char* key;
    std::optional<PlistValue> value;  // nothing: the key is missing
    const char* logLine;
};
void PrintTo(const BadSettingCase& testCase, std::ostream* out) { *out << testCase.name; }

class BadSettingTest : public InstallTest, public testing::WithParamInterface<BadSettingCase> {};

// Refused with a log line before anything is made, and the base folder's
// surroundings stay as they were.
TEST_P(BadSettingTest, IsRefusedBeforeAnythingIsMade) {
    const BadSettingCase& testCase = GetParam();
    const std::vector<std::string> before = TreeOf(base.path());
    const std::string package = image("package", {.settings = SettingsWith({{testCase.key, testCase.value}})});

    for (const bool trackVersion : {false, true}) {
        const InstallOutcome outcome = install(package, trackVersion);
        EXPECT_EQ(outcome.result, InstallResult::Failed);
        EXPECT_NE(outcome.log.find(testCase.logLine), std::string::npos) << outcome.log;
        EXPECT_EQ(outcome.applicationPath, std::nullopt);
        EXPECT_EQ(TreeOf(base.path()), before);
        for (const char* escaped : {"../escaped", "../outside", "../outside.plist"}) {
            EXPECT_FALSE(fs::exists(base / escaped)) << escaped;
        }
        expectNoLeftovers();
    }
}

constexpr const char* kNameRefused = "install_settings.plist error";
constexpr const char* kTypeRefused = "exception:\n name: NSInvalidArgumentException";

INSTANTIATE_TEST_SUITE_P(
    HostileNames, BadSettingTest,
    testing::Values(BadSettingCase{"VendorEmpty", "VendorName", "", kNameRefused},
                    BadSettingCase{"VendorDot", "VendorName", ".", kNameRefused},
                    BadSettingCase{"VendorDotDot", "VendorName", "..", kNameRefused},
                    BadSettingCase{"VendorUpward", "VendorName", "../escaped", kNameRefused},
                    BadSettingCase{"ProductDotDot", "ProductName", "..", kNameRefused},
                    BadSettingCase{"ProductNested", "ProductName", "a/b", kNameRefused},
                    BadSettingCase{"ApplicationUpward", "ApplicationFileName", "../../outside", kNameRefused},
                    BadSettingCase{"UninstallerAbsolute", "UninstallerFileName", "/tmp/outside", kNameRefused},
                    BadSettingCase{"AppLinkUpward", "ApplicationAliasName", "../outside", kNameRefused},
                    BadSettingCase{"UninstallerLinkDot", "UninstallerAliasName", ".", kNameRefused},
                    BadSettingCase{"InstallRecordUpward", "InstallPlistName", "../../outside.plist", kNameRefused},
                    BadSettingCase{"VersionRecordNested", "VersionPlistName", "a/b.plist", kNameRefused}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    WrongTypes, BadSettingTest,
    testing::Values(BadSettingCase{"VendorNumber", "VendorName", 42, kTypeRefused},
                    BadSettingCase{"ProductArray", "ProductName", PlistArray{"a"}, kTypeRefused},
                    BadSettingCase{"ApplicationBoolean", "ApplicationFileName", true, kTypeRefused},
                    BadSettingCase{"CreateAliasDictionary", "CreateAlias", PlistDictionary{}, kTypeRefused},
                    BadSettingCase{"InstallRecordNumber", "InstallPlistName", 1, kTypeRefused},
                    BadSettingCase{"VersionRecordNumber", "VersionPlistName", 1, kTypeRefused},
                    BadSettingCase{"PackagePathNumber", "InstallPkgPath", 1, kTypeRefused}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MissingKeys, BadSettingTest,
    testing::Values(BadSettingCase{"Vendor", "VendorName", std::nullopt, kNameRefused},
                    BadSettingCase{"Product", "ProductName", std::nullopt, kNameRefused},
                    BadSettingCase{"Application", "ApplicationFileName", std::nullopt, kNameRefused},
                    BadSettingCase{"Uninstaller", "UninstallerFileName", std::nullopt, kNameRefused},
                    BadSettingCase{"ApplicationLink", "ApplicationAliasName", std::nullopt, kNameRefused},
                    BadSettingCase{"UninstallerLink", "UninstallerAliasName", std::nullopt, kNameRefused},
                    BadSettingCase{"InstallRecord", "InstallPlistName", std::nullopt, kNameRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// The move into place fails after the installed folder has been put aside:
// here the temporary folder lies inside the installed product folder, so the
// staging folder moves aside with it. The earlier product comes back whole.
TEST_F(InstallTest, FailedMoveKeepsTheEarlierProduct) {
    ASSERT_EQ(install(image("first")).result, InstallResult::Installed);
    const std::string temporaryInProduct = product() + "/tmp";
    fs::create_directory(temporaryInProduct);
    const std::vector<std::string> before = TreeOf(product());
    const std::string second = image("second", {.files = AppFiles("second")});
    setenv("TMPDIR", temporaryInProduct.c_str(), 1);

    const InstallOutcome outcome = install(second);

    EXPECT_EQ(outcome.result, InstallResult::Failed);
    EXPECT_EQ(ReadFile(app() + "/Contents/MacOS/App"), "app first");
    EXPECT_EQ(TreeOf(product()), before);
    EXPECT_EQ(TreeOf(vendor()).size(), before.size() + 1) << "nothing aside stays in the vendor folder";
    expectNoLeftovers();
}

// An installed product folder that the user may not delete: code 4 after the
// package has been staged, and nothing changed. Runs as nobody, over an
// installation that nobody may not remove from the vendor folder.
TEST_F(InstallTest, ProductFolderThatCannotBeDeleted) {
    ASSERT_EQ(install(image("first")).result, InstallResult::Installed);
    const std::vector<std::string> before = TreeOf(base.path());
    const std::string second = image("second", {.files = AppFiles("second")});
    base.openToOthers();
    sandbox.handToNobody();

    const int status = testsupport::RunAsNobody([&] {
        const InstallOutcome outcome = install(second);
        const bool expected = outcome.result == InstallResult::CannotReplace && outcome.conflictPath == product() &&
                              outcome.applicationPath == app() && sandbox.leftovers().empty() &&
                              outcome.log.find(" App.app\n") != std::string::npos;  // staged first
        if (!expected) {
            fprintf(stderr, "result %d, log:\n%s\n", static_cast<int>(outcome.result), outcome.log.c_str());
        }
        return expected ? 0 : 1;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(TreeOf(base.path()), before);
    EXPECT_EQ(ReadFile(app() + "/Contents/MacOS/App"), "app first");
}

// The launcher installs as the user it runs as. What it copies out of the
// read-only volume must stay the user's to replace: a second installation over
// the first succeeds and leaves nothing behind.
TEST_F(InstallTest, UnprivilegedUserReplacesItsOwnInstallation) {
    const BaseFolder nobodysBase("nobody");
    const std::string first =
        image("first", {.files = {{"App.app/Contents/MacOS/App", "app first"}, {"Only/in/first", "x"}}});
    const std::string second = image("second", {.files = AppFiles("second")});
    sandbox.handToNobody();

    const int status = testsupport::RunAsNobody([&] {
        for (const std::string& package : {first, second}) {
            const InstallOutcome outcome = RunInstall(package, false, nobodysBase.path());
            if (outcome.result != InstallResult::Installed || !sandbox.leftovers().empty()) {
                fprintf(stderr, "result %d, log:\n%s\n", static_cast<int>(outcome.result), outcome.log.c_str());
                return 1;
            }
        }
        return 0;
    });

    EXPECT_EQ(status, 0);
    const std::string installed = nobodysBase / "Kelvra/Product";
    EXPECT_EQ(ReadFile(installed + "/App.app/Contents/MacOS/App"), "app second");
    EXPECT_FALSE(fs::exists(installed + "/Only"));
    EXPECT_EQ(OwnerOf(installed + "/App.app/Contents"), testsupport::NobodyUid());
    EXPECT_EQ(fs::status(installed + "/App.app/Contents").permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
}

}  // namespace
}  // namespace installtest
