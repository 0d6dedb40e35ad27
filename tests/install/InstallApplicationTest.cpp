/*
 * Installs small made-up package images into a throwaway home folder and checks the result code,
 * the out-parameters, the log text and the files left on disk. The InstallTest fixture gives each
 * case its own sandbox and base folder; a case prepares obstacles or earlier records there,
 * installs through install() or RunInstall(), and then reads back the records, bundles and desktop
 * links. Input tables are either parameterized tests or loops inside one test. Two cases run the
 * installation in a child process as nobody, because they need permissions to be refused, and
 * judge it by its exit status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "tests/install/InstallFixture.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace {

// A file that is missing or cannot be parsed gives an empty dictionary, so a comparison with the
// expected contents fails instead of reading through an empty optional.
PlistDictionary ReadRecord(const std::string& path) {
    return platform::ReadPropertyListDictionary(path).value_or(PlistDictionary{});
}

// ASSERT_TRUE returns from this helper only. When the write fails, the calling test is marked as
// failed but still runs on.
void WriteVersionRecord(const std::string& path, const std::string& version) {
    ASSERT_TRUE(platform::WritePropertyListAtomically(path, PlistDictionary{{"Version", version}}));
}

TEST_F(InstallTest, FreshInstallationPutsEverythingInPlace) {
    const std::string package = image("package");
    // The bytes are kept so that the end of the test can compare the image with what it was before
    // the installation.
    const std::string packageBefore = ReadFile(package);

    const InstallOutcome outcome = install(package, true);

    // This one is an assertion because the checks below read files that exist only after a
    // successful installation.
    ASSERT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    EXPECT_EQ(outcome.applicationPath, app());
    // RunInstall presets both out-parameters to "stale", so an empty value here proves that the
    // call itself cleared it.
    EXPECT_EQ(outcome.conflictPath, std::nullopt);
    EXPECT_EQ(ReadFile(app() + "/Contents/MacOS/App"), "app first");
    EXPECT_EQ(ReadFile(uninstaller() + "/Contents/MacOS/Uninstall"), "uninstall first");
    EXPECT_EQ(LinkedBundle(appLink()), app());
    EXPECT_EQ(LinkedBundle(uninstallerLink()), uninstaller());
    for (const std::string& item : {vendor(), product(), app(), appLink(), installRecord(), versionRecord()}) {
        EXPECT_EQ(OwnerOf(item), geteuid()) << item;
    }
    // The whole dictionary is compared, here and for the install record, so an unexpected extra
    // key fails the test just as a missing one does.
    EXPECT_EQ(ReadRecord(versionRecord()), (PlistDictionary{{"Version", "1.0.0.0"}}));
    EXPECT_EQ(ReadRecord(installRecord()), (PlistDictionary{
                                               {"InstallDir", product()},
                                               {"ApplicationPath", app()},
                                               {"UninstallerPath", uninstaller()},
                                               {"ApplicationAliasPath", appLink()},
                                               {"UninstallerAliasPath", uninstallerLink()},
                                               {"FileList", PlistArray{versionRecord(), "/var/db/receipts/test.pkg"}},
                                           }));
    EXPECT_EQ(ReadFile(package), packageBefore) << "the source image is only read";
    // The line break in the searched text ties the match to the end of a log line, so a longer
    // path that merely contains the name does not count.
    EXPECT_NE(outcome.log.find("/InstallFiles\n"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find(" App.app\n"), std::string::npos) << outcome.log;
    expectNoLeftovers();
}

// One state of the version record before the installation. The name also becomes the end of the
// test's name, so it must be unique and consist of letters, digits or underscores.
struct VersionCase {
    const char* name;
    std::optional<std::string> installed;  // nothing: no version record
    InstallResult expected;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; it has to
// stay in the namespace of the struct.
void PrintTo(const VersionCase& testCase, std::ostream* out) { *out << testCase.name; }

class InstalledVersionTest : public InstallTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(InstalledVersionTest, DecidesWhetherToInstall) {
    const VersionCase& testCase = GetParam();
    if (testCase.installed) {
        WriteVersionRecord(versionRecord(), *testCase.installed);
    }
    const InstallOutcome outcome = install(image("package"), true);

    EXPECT_EQ(outcome.result, testCase.expected) << outcome.log;
    if (testCase.expected == InstallResult::SameOrNewerInstalled) {
        EXPECT_NE(outcome.log.find("INSTALL_APPLICATION_ERROR_NEWER_VERSION_INSTALLED"), std::string::npos);
        EXPECT_EQ(outcome.applicationPath, std::nullopt);
        EXPECT_EQ(outcome.conflictPath, std::nullopt);
        // A refusal has to come before the first folder is made. Neither the vendor folder nor the
        // install record may exist afterwards.
        EXPECT_FALSE(fs::exists(vendor()));
        EXPECT_FALSE(fs::exists(installRecord()));
        // The two cases that expect a refusal both carry a recorded version, so the optional can
        // be dereferenced here.
        EXPECT_EQ(ReadRecord(versionRecord()), (PlistDictionary{{"Version", *testCase.installed}}));
    } else {
        EXPECT_EQ(ReadRecord(versionRecord()), (PlistDictionary{{"Version", "1.0.0.0"}}));
        EXPECT_TRUE(fs::exists(app()));
    }
    expectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Versions, InstalledVersionTest,
                         testing::Values(VersionCase{"None", std::nullopt, InstallResult::Installed},
                                         VersionCase{"Same", "1.0.0.0", InstallResult::SameOrNewerInstalled},
                                         VersionCase{"Newer", "1.0.0.1", InstallResult::SameOrNewerInstalled},
                                         VersionCase{"Older", "0.9.9.9", InstallResult::Installed},
                                         VersionCase{"Damaged", "not a version", InstallResult::Installed}),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from the "Damaged" case above, where the property list is well formed and only its text
// is wrong. Here the file breaks off inside the XML, so reading it fails as a whole, and the
// installation must still replace it.
TEST_F(InstallTest, DamagedVersionRecordDoesNotStopTheInstallation) {
    WriteFile(versionRecord(), "<plist><dict><key>Version");
    EXPECT_EQ(install(image("package"), true).result, InstallResult::Installed);
    EXPECT_EQ(ReadRecord(versionRecord()), (PlistDictionary{{"Version", "1.0.0.0"}}));
}

// One faulty description. A field without a value removes its key from the settings; the fields
// are PlistValue rather than text so that a case can also supply the wrong type.
struct InvalidVersionCase {
    const char* name;
    std::optional<PlistValue> version;
    std::optional<PlistValue> versionPlistName;
};
void PrintTo(const InvalidVersionCase& testCase, std::ostream* out) { *out << testCase.name; }

class InvalidVersionTest : public InstallTest, public testing::WithParamInterface<InvalidVersionCase> {};

// Installs the same image twice into one base folder. The tracked call must come first: it has to
// fail with the vendor folder still absent, which could not be checked after the untracked call
// has succeeded.
TEST_P(InvalidVersionTest, FailsWithTrackingOnly) {
    const InvalidVersionCase& testCase = GetParam();
    // Both keys are passed in each case. SettingsWith sets those that have a value and erases the
    // others from the full description.
    const std::string package = image(
        "package",
        {.settings = SettingsWith({{"Version", testCase.version}, {"VersionPlistName", testCase.versionPlistName}})});

    const InstallOutcome tracked = install(package, true);
    EXPECT_EQ(tracked.result, InstallResult::Failed);
    EXPECT_NE(tracked.log.find("Invalid Version string"), std::string::npos) << tracked.log;
    EXPECT_EQ(tracked.applicationPath, std::nullopt);
    EXPECT_FALSE(fs::exists(vendor()));
    expectNoLeftovers();

    EXPECT_EQ(install(package, false).result, InstallResult::Installed) << "no version needed without tracking";
    // Holds also for the cases whose description names a version record: without tracking, none is
    // written.
    EXPECT_FALSE(fs::exists(versionRecord()));
}

// Each row spoils one of the two settings and keeps the other usable. A version must be text with
// four numeric fields, so "1.0.0" has one too few, "1.0.0.a" has a letter, and the number 1 is not
// text. A missing record name is logged with the same message as a bad version.
INSTANTIATE_TEST_SUITE_P(Versions, InvalidVersionTest,
                         testing::Values(InvalidVersionCase{"NoVersion", std::nullopt, "test.version.plist"},
                                         InvalidVersionCase{"ThreeFields", "1.0.0", "test.version.plist"},
                                         InvalidVersionCase{"Letters", "1.0.0.a", "test.version.plist"},
                                         InvalidVersionCase{"NumberInsteadOfText", 1, "test.version.plist"},
                                         InvalidVersionCase{"NoVersionRecordName", "1.0.0.0", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, WithoutTrackingTheVersionRecordIsOnlyNamed) {
    ASSERT_EQ(install(image("package"), false).result, InstallResult::Installed);
    EXPECT_FALSE(fs::exists(versionRecord()));
    // The path of the version record is listed although the file was not written, so FileList may
    // name items that do not exist.
    EXPECT_EQ(ReadRecord(installRecord()).at("FileList"), (PlistArray{versionRecord(), "/var/db/receipts/test.pkg"}));
}

// A plain file stands first where the vendor folder belongs and then, inside a real vendor folder,
// where the product folder belongs. Both must be reported as a conflict, with the obstacle's path,
// and not be overwritten.
TEST_F(InstallTest, FileInTheWayOfAFolder) {
    for (const bool atVendor : {true, false}) {
        SCOPED_TRACE(atVendor ? "vendor" : "product");
        // The first round leaves a plain file at the vendor path. It has to go before the second
        // round can make a folder there.
        fs::remove_all(vendor());
        if (!atVendor) {
            fs::create_directory(vendor());
        }
        const std::string obstacle = atVendor ? vendor() : product();
        WriteFile(obstacle, "in the way");

        const InstallOutcome outcome = install(image("package"), true);

        EXPECT_EQ(outcome.result, InstallResult::FileInTheWay);
        EXPECT_EQ(outcome.conflictPath, obstacle);
        // Unlike a refusal because of the version, a conflict still reports where the application
        // would have gone.
        EXPECT_EQ(outcome.applicationPath, app());
        EXPECT_NE(outcome.log.find((atVendor ? "VENDOR file exist " : "PRODUCT file exist ") + obstacle),
                  std::string::npos)
            << outcome.log;
        // The file in the way belongs to the user, so its contents must survive the attempt.
        EXPECT_EQ(ReadFile(obstacle), "in the way");
        EXPECT_FALSE(fs::exists(installRecord()));
        EXPECT_FALSE(fs::exists(versionRecord()));
        expectNoLeftovers();
    }
}

// The first image brings one additional file inside the application and one beside it. Both must
// be gone after the second installation, which shows that the product folder is exchanged and not
// merged with the new files.
TEST_F(InstallTest, SecondInstallationReplacesTheProductFolderWhole) {
    ASSERT_EQ(install(image("first", {.files = {{"App.app/old-only", "old"}, {"Extra", "x"}}})).result,
              InstallResult::Installed);
    // What an interrupted earlier replacement left behind.
    fs::create_directories(vendor() + "/.Product.old-0F1E2D3C-0000-4000-8000-000000000000/App.app");
    fs::create_directories(vendor() + "/.Product.new-0F1E2D3C-0000-4000-8000-000000000001/App.app");
    // A neighbour in the same vendor folder. Clearing the leftovers named .Product.old- and
    // .Product.new- must not touch it.
    fs::create_directories(vendor() + "/Other");

    const InstallOutcome outcome = install(image("second", {.files = AppFiles("second")}));

    ASSERT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    EXPECT_EQ(ReadFile(app() + "/Contents/MacOS/App"), "app second");
    EXPECT_FALSE(fs::exists(app() + "/old-only"));
    EXPECT_FALSE(fs::exists(product() + "/Extra"));
    std::vector<std::string> vendorEntries;
    for (const auto& entry : fs::directory_iterator(vendor())) {
        vendorEntries.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    // Hidden entries are iterated too, which is how a remaining .Product folder would show up.
    std::sort(vendorEntries.begin(), vendorEntries.end());
    EXPECT_EQ(vendorEntries, (std::vector<std::string>{"Other", "Product"}));
    expectNoLeftovers();
}

TEST_F(InstallTest, LinksReplaceWhateverStandsOnTheDesktop) {
    // A folder with contents at the link's path can neither be unlinked nor replaced by renaming a
    // file onto it, so the installation has to remove the whole tree first.
    fs::create_directories(appLink() + "/inside/deeper");
    WriteFile(appLink() + "/inside/file", "x");
    WriteFile(uninstallerLink(), "a plain file");

    ASSERT_EQ(install(image("package")).result, InstallResult::Installed);

    EXPECT_EQ(LinkedBundle(appLink()), app());
    EXPECT_EQ(LinkedBundle(uninstallerLink()), uninstaller());
}

// The user's desktop folder may be elsewhere, and named in the user's language.
TEST_F(InstallTest, LinksGoToTheDesktopFolderThatTheHomeConfigures) {
    fs::create_directories(base / ".config");
    // HOME is not changed in this test, so $HOME in this entry has to stand for the base folder,
    // where the links are expected below.
    WriteFile(base / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n");

    ASSERT_EQ(install(image("package")).result, InstallResult::Installed);

    const std::string link = base / "デスクトップ/App.desktop";
    EXPECT_EQ(LinkedBundle(link), app());
    EXPECT_EQ(LinkedBundle(base / "デスクトップ/Uninstall App.desktop"), uninstaller());
    // The record must name the link's real place, because a later installation looks up earlier
    // links by the recorded path.
    EXPECT_EQ(platform::StringForKey(ReadRecord(installRecord()), "ApplicationAliasPath"), link);
    // The fixture's Desktop folder exists as well, but must stay unused once another one is
    // configured.
    EXPECT_FALSE(fs::exists(appLink()));
}

// An installation over one that made symbolic links replaces them with desktop
// entries; a recorded link that leads elsewhere is not ours to remove.
TEST_F(InstallTest, SymbolicLinksOfAnEarlierInstallationGiveWayToDesktopEntries) {
    const std::string earlierLink = base / "Desktop/App";
    const std::string foreignLink = base / "Desktop/Uninstall App";
    // The target does not exist yet, so this link dangles until the installation has put the
    // application in place.
    fs::create_symlink(app(), earlierLink);
    fs::create_symlink("/etc/hostname", foreignLink);
    // The old links have no .desktop ending and so do not share a path with the new entries. The
    // record is what leads the installation to them.
    ASSERT_TRUE(platform::WritePropertyListAtomically(
        installRecord(),
        PlistDictionary{{"ApplicationAliasPath", earlierLink}, {"UninstallerAliasPath", foreignLink}}));

    ASSERT_EQ(install(image("package")).result, InstallResult::Installed);

    // symlink_status looks at the link itself. Plain exists() would follow it and answer for the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(earlierLink)));
    EXPECT_TRUE(fs::is_symlink(foreignLink));
    EXPECT_EQ(LinkedBundle(appLink()), app());
    EXPECT_EQ(platform::StringForKey(ReadRecord(installRecord()), "ApplicationAliasPath"), appLink());
}

TEST_F(InstallTest, AHomeWithoutDesktopOrPreferencesGetsThem) {
    fs::remove_all(fs::path(appLink()).parent_path());
    // Two steps up from the record is the Library folder, so Preferences disappears with it and
    // both levels have to be made again.
    fs::remove_all(fs::path(installRecord()).parent_path().parent_path());

    ASSERT_EQ(install(image("package")).result, InstallResult::Installed);

    EXPECT_EQ(LinkedBundle(appLink()), app());
    EXPECT_EQ(LinkedBundle(uninstallerLink()), uninstaller());
    EXPECT_TRUE(fs::exists(installRecord()));
}

// Keys that the installation sets are overwritten, and others stay, even unknown ones such as
// SomethingElse. With links turned off, the earlier link paths are not touched either.
TEST_F(InstallTest, InstallRecordIsUpdatedNotReplaced) {
    ASSERT_TRUE(platform::WritePropertyListAtomically(
        installRecord(), PlistDictionary{{"ApplicationAliasPath", "/earlier/App"},
                                         {"UninstallerAliasPath", "/earlier/Uninstall App"},
                                         {"SomethingElse", 7},
                                         {"FileList", PlistArray{"/earlier/a", "/earlier/b"}}}));
    // Without InstallPkgPath there is no receipt to list. FileList is replaced and not extended:
    // the two earlier entries vanish and the version record is left as its single entry.
    const std::string package =
        image("package", {.settings = SettingsWith({{"CreateAlias", false}, {"InstallPkgPath", std::nullopt}})});

    ASSERT_EQ(install(package).result, InstallResult::Installed);

    EXPECT_EQ(ReadRecord(installRecord()), (PlistDictionary{
                                               {"InstallDir", product()},
                                               {"ApplicationPath", app()},
                                               {"UninstallerPath", uninstaller()},
                                               {"ApplicationAliasPath", "/earlier/App"},
                                               {"UninstallerAliasPath", "/earlier/Uninstall App"},
                                               {"SomethingElse", 7},
                                               {"FileList", PlistArray{versionRecord()}},
                                           }));
    EXPECT_FALSE(fs::exists(appLink()));
}

TEST_F(InstallTest, CreateAliasIsReadByItsTruthValue) {
    for (const PlistValue& value : {PlistValue("YES"), PlistValue(1)}) {
        // The link is removed before each round, so that one made in the round before cannot
        // satisfy the check.
        fs::remove_all(appLink());
        ASSERT_EQ(install(image("package", {.settings = SettingsWith({{"CreateAlias", value}})})).result,
                  InstallResult::Installed);
        EXPECT_EQ(LinkedBundle(appLink()), app());
    }
    // Again cleared first; otherwise the link from the loop would still be there and the check for
    // no links would fail.
    fs::remove_all(appLink());
    ASSERT_EQ(install(image("package", {.settings = SettingsWith({{"CreateAlias", std::nullopt}})})).result,
              InstallResult::Installed);
    EXPECT_FALSE(fs::exists(appLink())) << "no CreateAlias means no links";
}

TEST_F(InstallTest, ImageWithoutInstallFilesGivesAnEmptyProduct) {
    const InstallOutcome outcome = install(image("package", {.hasInstallFiles = false}));

    ASSERT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    // Only what the time-stamp step makes: two empty files.
    EXPECT_TRUE(fs::is_regular_file(app()));
    EXPECT_EQ(fs::file_size(app()), 0u);
    EXPECT_TRUE(fs::is_regular_file(uninstaller()));
    // A default-made directory_iterator is the end of the range, so this counts the entries of the
    // product folder. Two means the two empty files and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(product()), fs::directory_iterator()), 2);
    expectNoLeftovers();
}

TEST_F(InstallTest, MissingPreferencesFolderIsMadeForTheRecords) {
    // The records are the only reason to make this folder, and it must belong to the user like the
    // rest of the installation.
    fs::remove_all(base / "Library");
    ASSERT_EQ(install(image("package"), true).result, InstallResult::Installed);
    EXPECT_EQ(ReadRecord(installRecord()).at("InstallDir"), PlistValue(product()));
    EXPECT_EQ(OwnerOf(base / "Library"), geteuid());
}

TEST_F(InstallTest, ImagesThatCannotBeUsed) {
    const std::string damaged = sandbox.scratch("damaged.dmg");
    // The file exists and can be read but holds no disk image, so this case gets past the
    // missing-file check and fails when the image is attached.
    WriteFile(damaged, std::string(4096, 'x'));
    // The cases fail at successive stages: finding the image, attaching it, and reading its
    // description. The images are built while the array is initialized, before the first
    // installation runs.
    struct Case {
        const char* name;
        std::string image;
        const char* logLine;  // nothing expected in the log when empty
    } const cases[] = {
        {"missing", sandbox.scratch("nothing-here.dmg"), ""},
        {"damaged", damaged, "DMGマウント失敗"},
        {"no description", image("nodescription", {.settings = std::nullopt}), "install_settings.plist error"},
        {"description not a dictionary", image("array", {.settings = PlistValue(PlistArray{"a"})}),
         "install_settings.plist error"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const InstallOutcome outcome = install(testCase.image, true);
        EXPECT_EQ(outcome.result, InstallResult::Failed);
        // These failures come before the application's path is known, so the preset "stale" must
        // have been cleared and not replaced.
        EXPECT_EQ(outcome.applicationPath, std::nullopt);
        if (*testCase.logLine) {
            EXPECT_NE(outcome.log.find(testCase.logLine), std::string::npos) << outcome.log;
        } else {
            // With no text to look for, the log has to be wholly empty, not just free of a certain
            // message.
            EXPECT_EQ(outcome.log, "");
        }
        EXPECT_FALSE(fs::exists(vendor()));
        expectNoLeftovers();
    }
}

TEST_F(InstallTest, VendorFolderThatCannotBeMade) {
    // The base folder itself is missing. The installation must report the failure and not make the
    // missing parent.
    const std::string missingBase = base / "not-there";
    const InstallOutcome outcome = RunInstall(image("package"), false, missingBase);

    EXPECT_EQ(outcome.result, InstallResult::Failed);
    EXPECT_NE(outcome.log.find("canot create VENDOR directory " + missingBase + "/Kelvra\n"), std::string::npos)
        << outcome.log;
    // The path is already worked out when making the vendor folder fails, so it is reported
    // despite the failure.
    EXPECT_EQ(outcome.applicationPath, missingBase + "/Kelvra/Product/App.app");
    expectNoLeftovers();
}

// An entry that the user cannot read cannot be staged: the half-filled staging
// folder goes, nothing is installed.
TEST_F(InstallTest, PackageEntryThatCannotBeStaged) {
    // This base folder is handed over to nobody, which takes root rights. Root itself could read
    // the entry with mode 0, so only a child without those rights meets the failure.
    const BaseFolder nobodysBase("nobody");
    const std::string package =
        image("package",
              {.prepare = [](const std::string& folder) { WriteFile(folder + "/InstallFiles/Unreadable", "x", 0); }});
    // Has to come after the image is built in the scratch folder and before the child starts,
    // which needs to reach the image and write to the temporary folders.
    sandbox.handToNobody();

    // The parent sees only the child's exit status, so the child checks the outcome itself, prints
    // the details to stderr and returns 1 when something is wrong.
    const int status = testsupport::RunAsNobody([&] {
        const InstallOutcome outcome = RunInstall(package, false, nobodysBase.path());
        const bool logged = outcome.log.find("canot create temoporay VENDOR directory " + sandbox.temporaryFolder() +
                                             "/") != std::string::npos;
        // Leftovers are checked in the child, right after the call, along with the result and the
        // log line.
        if (outcome.result != InstallResult::Failed || !logged || !sandbox.leftovers().empty()) {
            fprintf(stderr, "result %d, log:\n%s\n", static_cast<int>(outcome.result), outcome.log.c_str());
            return 1;
        }
        return 0;
    });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(nobodysBase / "Kelvra")) << "the vendor folder stays; nothing is in it";
}

// Staging and product folder on different file systems: the new product folder
// is copied next to its place and renamed, so it appears whole, and nothing of
// the copy stays beside it.
TEST_F(InstallTest, ReplacementAcrossFileSystems) {
    struct stat shm {
    }, home{};
    // Equal device numbers mean one file system, where a plain rename would do and the copying
    // would not be exercised.
    if (stat("/dev/shm", &shm) != 0 || stat(base.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    // The first installation still uses the sandbox's temporary folder. It only provides the
    // product folder that the second one replaces.
    ASSERT_EQ(install(image("first")).result, InstallResult::Installed);
    // mkdtemp writes the final name over the six X characters, so it needs this modifiable string
    // and not a literal.
    std::string otherTemporary = "/dev/shm/corvana-install-test-XXXXXX";
    ASSERT_NE(mkdtemp(otherTemporary.data()), nullptr);
    // The sandbox puts the former TMPDIR back when it is destroyed, so nothing has to be restored
    // here.
    setenv("TMPDIR", otherTemporary.c_str(), 1);

    const InstallOutcome outcome = install(image("second", {.files = AppFiles("second")}));

    EXPECT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    EXPECT_EQ(ReadFile(app() + "/Contents/MacOS/App"), "app second");
    std::vector<std::string> vendorEntries;
    for (const auto& entry : fs::directory_iterator(vendor())) {
        vendorEntries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(vendorEntries, std::vector<std::string>{"Product"});
    // expectNoLeftovers looks only into the sandbox's own folders, so this temporary folder is
    // checked and removed separately.
    EXPECT_TRUE(fs::is_empty(otherTemporary));
    fs::remove_all(otherTemporary);
    expectNoLeftovers();
}

// The owner is the user that the base folder's third element names when that
// user's home is the base folder; otherwise the user whose home it is, else the
// base folder's owner. A base folder anywhere (here one that names no user) is
// installed into and given to the folder's owner.
TEST_F(InstallTest, OwnerOfABaseFolderThatNamesNoUserIsTheFolderOwner) {
    // With links turned off, the case depends only on the vendor folder and the records, not on a
    // desktop folder.
    const std::string package = image("package", {.settings = SettingsWith({{"CreateAlias", false}})});
    const std::string anywhere = sandbox.scratch("demo/home");
    fs::create_directories(anywhere);
    // Giving a folder to another user takes root rights. Without this step the owner would be the
    // test's user and the checks below would prove nothing.
    ASSERT_EQ(chown(anywhere.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);

    const InstallOutcome outcome = RunInstall(package, false, anywhere);

    EXPECT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    // Covers the vendor folder, a file deep inside the bundle and the newly made preferences
    // folder, so the owner must be set through the tree and not only at its top.
    for (const std::string& item : {anywhere + "/Kelvra", anywhere + "/Kelvra/Product/App.app/Contents/MacOS/App",
                                    anywhere + "/Library/Preferences"}) {
        EXPECT_EQ(testsupport::StatusOf(item).st_uid, testsupport::NobodyUid()) << item;
    }
    expectNoLeftovers();
}

// A user who cannot give the installation to its owner is told why in the log.
TEST_F(InstallTest, OwnerChangeThatFailsIsLoggedAndFailsTheInstallation) {
    const std::string package = image("package", {.settings = SettingsWith({{"CreateAlias", false}})});
    const BaseFolder rootsBase;
    rootsBase.openToOthers();
    // Anyone may write here, so nobody can make the vendor folder and the installation gets as far
    // as the owner change. That step then fails, because an ordinary user cannot give files to
    // root.
    fs::permissions(rootsBase.path(), fs::perms::all);
    sandbox.handToNobody();

    const int status = testsupport::RunAsNobody([&] {
        const InstallOutcome outcome = RunInstall(package, false, rootsBase.path());
        const bool logged =
            outcome.log.find("could not give " + rootsBase.path() + "/Kelvra to the user root") != std::string::npos;
        if (outcome.result != InstallResult::Failed || !logged) {
            fprintf(stderr, "result %d, log:\n%s\n", static_cast<int>(outcome.result), outcome.log.c_str());
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(InstallTest, NoBaseFolderMeansTheHomeFolder) {
    // Read before HOME is changed, and put back right after the call, so that later cases in this
    // process see the real home folder again.
    const std::string savedHome = platform::HomeDirectory();
    setenv("HOME", base.path().c_str(), 1);
    const InstallOutcome outcome = RunInstall(image("package"), false, std::nullopt);
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    EXPECT_EQ(outcome.applicationPath, app());
}

}  // namespace
}  // namespace installtest
