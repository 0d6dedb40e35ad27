// What the uninstaller removes, as the install record says.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/uninstaller/UninstallerHarness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;
using uninstalltest::AlertField;
using uninstalltest::Installation;
using uninstalltest::MainText;
using uninstalltest::RunUninstaller;

// Something left beside the product folder, and whether the vendor folder should still go.
struct VendorCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // left in the vendor folder: name, contents
    bool removed;
};

void PrintTo(const VendorCase& vendorCase, std::ostream* out) { *out << vendorCase.name; }

class VendorFolderTest : public ::testing::TestWithParam<VendorCase> {};

// The product folder has to go in each case. The vendor folder follows only if what remains in it
// does not count as visible; keeping it still gives status 0 and no alert.
TEST_P(VendorFolderTest, GoesOnlyWhenNothingVisibleIsLeft) {
    TemporaryFolder home;
    const Installation installation(home.path());
    for (const auto& [name, contents] : GetParam().files) {
        WriteFile(installation.vendorFolder + "/" + name, contents);
    }
    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.alerts.empty()) << "keeping the vendor folder is no failure";
    EXPECT_FALSE(platform::ItemExists(installation.productFolder));
    EXPECT_EQ(platform::ItemExists(installation.vendorFolder), !GetParam().removed);
}

// A name that starts with a dot does not count as visible, nor does one listed in the folder's
// ".hidden" file. The list "notes.txt\r\nlog\n" hides both files, so either kind of line ending
// has to be understood. In the last case "readme" is not listed, and that one file keeps the
// folder.
INSTANTIATE_TEST_SUITE_P(
    Contents, VendorFolderTest,
    ::testing::Values(
        VendorCase{"Empty", {}, true}, VendorCase{"VisibleItem", {{"OtherProduct", "x"}}, false},
        VendorCase{"OnlyADotFile", {{".DS_Store", "x"}}, true},
        VendorCase{
            "OnlyItemsListedAsHidden", {{"notes.txt", ""}, {"log", ""}, {".hidden", "notes.txt\r\nlog\n"}}, true},
        VendorCase{"OneItemNotListed", {{"notes.txt", ""}, {"readme", ""}, {".hidden", "notes.txt\n"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A product folder whose parent must stay even when nothing visible is left in it.
struct KeptParentCase {
    const char* name;
    std::string parentBelowHome;  // empty: the home folder itself
};

void PrintTo(const KeptParentCase& keptCase, std::ostream* out) { *out << keptCase.name; }

class KeptParentTest : public ::testing::TestWithParam<KeptParentCase> {};

// Moves the product folder below another parent and points the record there. With home "/h" the
// two cases use "/h/Corvana" and "/h/aPPlications/Corvana".
TEST_P(KeptParentTest, IsNotRemovedAndThatIsNoFailure) {
    TemporaryFolder home;
    Installation installation(home.path());
    const std::string& below = GetParam().parentBelowHome;
    const std::string parent = below.empty() ? home.path() : home.path() + "/" + below;
    const std::string productFolder = parent + "/Corvana";
    // A rename does not create missing folders, so the parent comes first. For the home folder
    // itself this changes nothing.
    fs::create_directories(parent);
    fs::rename(installation.productFolder, productFolder);
    // Works only after the rename has emptied the vendor folder, because fs::remove does not
    // delete a folder with contents.
    fs::remove(installation.vendorFolder);
    // Just this entry changes. ApplicationPath, UninstallerPath and the desktop links keep
    // pointing to the old place, so the product folder can be found through InstallDir alone.
    installation.record["InstallDir"] = productFolder;
    installation.writeRecord();
    // Everything else left in the home folder counts as hidden.
    WriteFile(home.path() + "/.hidden", "Desktop\nLibrary\n" + below + "\n");

    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.alerts.empty()) << run.output;
    EXPECT_FALSE(platform::ItemExists(productFolder));
    // By the rule for vendor folders this parent would go, as it holds nothing but hidden items or
    // nothing at all. It stays because of which folder it is.
    EXPECT_TRUE(fs::is_directory(parent));
}

// The odd spelling shows that the folder name is compared without regard to letter case.
INSTANTIATE_TEST_SUITE_P(Parents, KeptParentTest,
                         ::testing::Values(KeptParentCase{"HomeFolder", ""},
                                           KeptParentCase{"ApplicationsInOtherCase", "aPPlications"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UninstallerRecordTest, WithoutFileListOnlyTheFixedItemsAndTheVendorFolderGo) {
    TemporaryFolder home;
    Installation installation(home.path());
    // The version record is named nowhere else in the record, so it stays on disk. A missing list
    // is no failure either: no alert appears and the install record goes.
    installation.record.erase("FileList");
    installation.writeRecord();
    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.alerts.empty());
    for (const std::string& item : {installation.applicationLink, installation.uninstallerLink, installation.recordPath,
                                    installation.productFolder, installation.vendorFolder}) {
        EXPECT_FALSE(platform::ItemExists(item)) << item;
    }
    EXPECT_TRUE(platform::ItemExists(installation.versionRecord));
}

TEST(UninstallerRecordTest, MissingEntriesAreSkippedAndLinksWithoutTargetGo) {
    TemporaryFolder home;
    Installation installation(home.path());
    // What these two entries named, the product folder and the uninstaller link, must stay. A
    // missing entry means nothing to do and not a failure, which is why the record itself is still
    // removed.
    installation.record.erase("InstallDir");
    installation.record.erase("UninstallerAliasPath");
    installation.writeRecord();
    // Leaves the application link without a target. The uninstaller has to delete the link itself
    // and must not take it for missing.
    fs::remove_all(installation.productFolder + "/Corvana.app");
    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_FALSE(platform::ItemExists(installation.applicationLink)) << "a link whose target is gone";
    EXPECT_FALSE(platform::ItemExists(installation.recordPath));
    EXPECT_FALSE(platform::ItemExists(installation.versionRecord));
    EXPECT_TRUE(platform::ItemExists(installation.uninstallerLink));
    EXPECT_TRUE(platform::ItemExists(installation.productFolder));
}

TEST(UninstallerRecordTest, EntriesThatAreNotPathsCountAsFailuresButTheRestGoes) {
    TemporaryFolder home;
    Installation installation(home.path());
    // A number stands where a path belongs, and below a boolean comes ahead of a valid path in the
    // list. The valid path must still be dealt with, so one bad item may not end the loop over the
    // others.
    installation.record["UninstallerAliasPath"] = 5;
    installation.record["FileList"] = platform::PlistArray{true, installation.versionRecord};
    installation.writeRecord();
    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // Two bad entries lead to one alert, shown for the run as a whole.
    ASSERT_EQ(run.alerts.size(), 1u);
    EXPECT_EQ(AlertField(run.alerts[0], "message"), MainText("IDS_INFOTEXT_TRYBYHAND"));
    EXPECT_FALSE(platform::ItemExists(installation.productFolder));
    EXPECT_FALSE(platform::ItemExists(installation.versionRecord));
    // The product folder is gone, so this link now points nowhere. The check relies on ItemExists
    // looking at the link and not at its target.
    EXPECT_TRUE(platform::ItemExists(installation.uninstallerLink));
    EXPECT_TRUE(platform::ItemExists(installation.recordPath)) << "the record goes last, once all it names is gone";
}

TEST(UninstallerRecordTest, ASecondRunFindsNoRecordAndAsksToRemoveByHand) {
    TemporaryFolder home;
    const Installation installation(home.path());
    ASSERT_EQ(RunUninstaller(home.path(), "AUTOMATIC").exitStatus, 0);
    // The run above used up the record, so both languages start from the same state. Each gets a
    // fresh alert folder, where the numbering begins at 1 again, and is compared with the strings
    // table of its own language.
    for (const std::string language : {"en", "ja"}) {
        TemporaryFolder alerts;
        const auto run = uninstalltest::RunUninstaller(home.path(), alerts.path(), "AUTOMATIC", language);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        ASSERT_EQ(run.alerts.size(), 1u);
        EXPECT_EQ(AlertField(run.alerts[0], "message"), MainText("IDS_INFOTEXT_TRYBYHAND", language));
        EXPECT_EQ(AlertField(run.alerts[0], "title"), MainText("IDS_APPTITLE", language));
        EXPECT_EQ(AlertField(run.alerts[0], "style"), "2");
        // The wording of the log line is part of what is tested; a change to it in the uninstaller
        // has to be made here too.
        EXPECT_NE(run.output.find("exception: name=unexpected reason=plist not found"), std::string::npos)
            << run.output;
    }
}

}  // namespace
