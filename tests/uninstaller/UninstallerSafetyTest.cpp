// The install record is outside input: entries that would remove the root, the
// home folder, a folder above it or a relative path are refused, whatever the
// record says. These runs happen as the user "nobody", who owns the test
// folders, so that a refused deletion would otherwise have succeeded.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Needs the right to give files away, so the tests must start as root. lchown changes a link and
// not its target, and the iterator does not descend into linked folders by default, so the "alias"
// link back to the base folder causes no endless walk.
void GiveToNobody(const std::string& folder) {
    ASSERT_EQ(lchown(folder.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(lchown(entry.path().c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
    }
}

// The paths are functions because the base folder is known only once the test runs. survivor is
// what must still exist afterwards. It can differ from the entry: "relative.txt" is checked by its
// full path.
struct DangerCase {
    const char* name;
    const char* key;                                // where the entry goes: "FileList" or "InstallDir"
    std::string (*entry)(const std::string& base);  // base holds home, "victim" and "relative.txt"
    std::string (*survivor)(const std::string& base);
};

void PrintTo(const DangerCase& danger, std::ostream* out) { *out << danger.name; }

class DangerousEntryTest : public ::testing::TestWithParam<DangerCase> {};

TEST_P(DangerousEntryTest, IsRefusedTheRestGoesAndTheUserIsAskedToFinishByHand) {
    TemporaryFolder base;
    const std::string home = base / "home";
    fs::create_directories(home);
    Installation installation(home);
    WriteFile(home + "/keep.txt", "the user's own file");
    WriteFile(base / "relative.txt", "beside the home folder");
    // Leads back to the base folder, so "alias/home" is the home folder under a second name.
    fs::create_directory_symlink(base.path(), base / "alias");
    fs::create_directory(base / "alerts");

    const std::string entry = GetParam().entry(base.path());
    if (std::string(GetParam().key) == "FileList") {
        // The bad entry comes first, so the removal of the version record behind it shows that a
        // refusal does not end the list.
        installation.record["FileList"] = platform::PlistArray{entry, installation.versionRecord};
    } else {
        installation.record[GetParam().key] = entry;
    }
    installation.writeRecord();
    // Comes last in the set-up, since anything made later would not belong to nobody and its
    // deletion could fail for that reason alone.
    GiveToNobody(base.path());

    // Only a status comes back from here, so the alerts are read from their folder afterwards. A
    // failed chdir gives 120 and fails the status check; otherwise the relative entry would be
    // tried from the wrong folder.
    const int status = testsupport::RunAsNobody([&] {
        // A relative entry would be taken from here.
        if (chdir(base.path().c_str()) != 0) return 120;
        return uninstalltest::RunUninstaller(home, base / "alerts", "AUTOMATIC").exitStatus;
    });
    EXPECT_EQ(status, 0);
    const auto alerts = uninstalltest::ReadAlerts(base / "alerts");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(AlertField(alerts[0], "message"), MainText("IDS_INFOTEXT_TRYBYHAND"));

    EXPECT_TRUE(platform::ItemExists(GetParam().survivor(base.path())));
    // A home folder that had been emptied but kept would pass the check above. This file shows
    // that its contents were left alone too.
    EXPECT_TRUE(platform::ItemExists(home + "/keep.txt"));
    EXPECT_FALSE(platform::ItemExists(installation.applicationLink)) << "the other deletions still happen";
    EXPECT_FALSE(platform::ItemExists(installation.versionRecord));
    EXPECT_TRUE(platform::ItemExists(installation.recordPath)) << "the record stays: it names what was refused";
}

std::string Root(const std::string&) { return "/"; }
std::string Home(const std::string& base) { return base + "/home"; }
std::string HomeWithSlash(const std::string& base) { return base + "/home/"; }
// Where the file system tells case apart nothing has this name. The test still expects the alert
// and the kept record, so the entry has to be refused and not passed over as missing.
std::string HomeInOtherCase(const std::string& base) { return base + "/HOME"; }
std::string Base(const std::string& base) { return base; }
std::string HomeThroughALink(const std::string& base) { return base + "/alias/home"; }
// Starts inside the home folder but leaves it: with base "/b" the two steps up from
// "/b/home/Desktop" lead to "/b", and the path means "/b/relative.txt". Comparing the beginning of
// the text would not notice.
std::string ClimbingPath(const std::string& base) { return base + "/home/Desktop/../../relative.txt"; }
std::string RelativePath(const std::string&) { return "relative.txt"; }
std::string RelativeFile(const std::string& base) { return base + "/relative.txt"; }
// Serves as the survivor for the root entry: a folder below "/" that would be lost if the root
// were cleared.
std::string TmpFolder(const std::string&) { return "/tmp"; }

// The home folder and its parent are tried under InstallDir as well, because a refusal for
// FileList alone would say nothing about the install folder.
INSTANTIATE_TEST_SUITE_P(Entries, DangerousEntryTest,
                         ::testing::Values(DangerCase{"Root", "FileList", Root, TmpFolder},
                                           DangerCase{"Home", "FileList", Home, Home},
                                           DangerCase{"HomeWithSlash", "FileList", HomeWithSlash, Home},
                                           DangerCase{"HomeInOtherCase", "FileList", HomeInOtherCase, Home},
                                           DangerCase{"ParentOfHome", "FileList", Base, Base},
                                           DangerCase{"HomeThroughALink", "FileList", HomeThroughALink, Home},
                                           DangerCase{"ClimbingPath", "FileList", ClimbingPath, RelativeFile},
                                           DangerCase{"RelativePath", "FileList", RelativePath, RelativeFile},
                                           DangerCase{"HomeAsInstallFolder", "InstallDir", Home, Home},
                                           DangerCase{"ParentOfHomeAsInstallFolder", "InstallDir", Base, Base}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A deletion that fails is logged with its cause, and the user is asked to
// finish by hand. nobody owns the installation but not the folder "locked" in it.
TEST(FailedDeletionTest, IsLoggedWithItsCause) {
    TemporaryFolder base;
    const std::string home = base / "home";
    fs::create_directories(home);
    Installation installation(home);
    const std::string locked = home + "/locked/kept.txt";
    fs::create_directory(home + "/locked");
    WriteFile(locked, "nobody cannot delete this");
    // The file that cannot be deleted comes before one that can, so the run has to go on after the
    // failure.
    installation.record["FileList"] = platform::PlistArray{locked, installation.versionRecord};
    installation.writeRecord();
    fs::create_directory(base / "alerts");
    GiveToNobody(base.path());
    // Has to follow GiveToNobody, which would hand the folder over again. Deleting a file takes
    // write permission on its folder, not on the file. With the folder owned by root and mode
    // 0755, nobody can enter it but not delete kept.txt, although nobody owns that file.
    ASSERT_EQ(lchown((home + "/locked").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((home + "/locked").c_str(), 0755), 0);

    const int status = testsupport::RunAsNobody([&] {
        const auto run = uninstalltest::RunUninstaller(home, base / "alerts", "AUTOMATIC");
        // The lambda returns just the status, so the output travels through a file. nobody can
        // create it here because the base folder was given away above.
        WriteFile(base / "output.txt", run.output);
        return run.exitStatus;
    });
    EXPECT_EQ(status, 0);
    const std::string output = testsupport::ReadFile(base / "output.txt");
    // Path and cause must appear together in one message, so that the log says which item failed
    // and why.
    EXPECT_NE(output.find("cannot delete " + locked + ": Permission denied"), std::string::npos) << output;
    const auto alerts = uninstalltest::ReadAlerts(base / "alerts");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(AlertField(alerts[0], "message"), MainText("IDS_INFOTEXT_TRYBYHAND"));
    EXPECT_TRUE(platform::ItemExists(locked));
    EXPECT_FALSE(platform::ItemExists(installation.versionRecord)) << "the other deletions still happen";
}

}  // namespace
