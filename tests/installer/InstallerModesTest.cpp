// How the installer's command line chooses the mode, run through the built installer.

#include <filesystem>
#include <map>

#include "tests/installer/InstallerFixture.h"

namespace installertest {
namespace {

// Runs the built installer once per table row and checks which mode its command line led to. The
// mode is never read directly but inferred from what the run leaves behind: exit status, alert
// messages in order, the home that holds the application, a launcher that was opened, and an item
// that was deleted. A row names paths by placeholders, which the test replaces once the folders
// exist. Both homes and the item are checked in every row, so an effect in the wrong place fails
// as well as a missing one.
enum class Target { Nowhere, Home, OtherHome };

struct ModeCase {
    const char* name;
    // "{home}": the test home; "{other}": a second home folder; "{cleanup}": an item
    // that post-setup deletes.
    std::vector<std::string> arguments;
    int exitStatus;
    Target installedInto;
    // Also changes what is expected afterwards: the application must then be in home even though
    // the run itself installs nowhere.
    bool needsInstallationInHome;  // the launcher is installed in home beforehand
    bool opensLauncher;
    // Alert messages in order; "key" or "key|argument" for a formatted one.
    std::vector<std::string> alerts;
    // Has a default and stands last, so rows that delete nothing can leave it out.
    bool deletesCleanupPath = false;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& modeCase) { return out << modeCase.name; }

// A bar with nothing behind it still chooses the formatted text: "ApplicationLaunchFailed|" has
// its bar at 23, and the rest from 24 is an empty argument. Without the bar the "%@" would not be
// filled.
std::string ExpectedMessage(const std::string& entry) {
    const auto bar = entry.find('|');
    return bar == std::string::npos ? ExpectedText(entry) : ExpectedText(entry.substr(0, bar), entry.substr(bar + 1));
}

class InstallerModes : public InstallerFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InstallerModes, ChoosesTheModeFromTheCommandLine) {
    const ModeCase& modeCase = GetParam();
    if (modeCase.needsInstallationInHome) {
        installIntoHome();
    }
    // Made for every row, also those that don't name it, so that an installation into the wrong
    // home is noticed.
    const TestHome otherHome;
    const std::string cleanupPath = workPath("cleanup-item");
    // The item is a folder with another inside, so deleting it has to work on a folder that isn't
    // empty.
    std::filesystem::create_directories(cleanupPath + "/inside");
    const std::map<std::string, std::string> placeholders{
        {"{home}", home()}, {"{other}", otherHome.path()}, {"{cleanup}", cleanupPath}};
    std::vector<std::string> arguments;
    for (const std::string& argument : modeCase.arguments) {
        // An argument is replaced when it is a placeholder as a whole; one inside longer text is
        // passed on unchanged.
        arguments.push_back(placeholders.contains(argument) ? placeholders.at(argument) : argument);
    }

    const RunResult result = runInstaller(arguments);

    EXPECT_EQ(result.exitStatus, modeCase.exitStatus) << result.output;
    std::vector<std::string> messages;
    for (const Alert& alert : result.alerts) {
        messages.push_back(alert.message);
    }
    std::vector<std::string> expectedMessages;
    for (const std::string& entry : modeCase.alerts) {
        expectedMessages.push_back(ExpectedMessage(entry));
    }
    // Comparing the whole lists checks number and order as well as wording.
    EXPECT_EQ(messages, expectedMessages);
    const bool inHome = std::filesystem::exists(ExpectedInstallation(home()).applicationPath);
    const bool inOtherHome = std::filesystem::exists(ExpectedInstallation(otherHome.path()).applicationPath);
    EXPECT_EQ(inHome, modeCase.installedInto == Target::Home || modeCase.needsInstallationInHome);
    EXPECT_EQ(inOtherHome, modeCase.installedInto == Target::OtherHome);
    // Called in every row, so an unexpected launcher is found too. The longer limit goes to rows
    // that expect one, as it may show up after the installer has ended.
    const auto launchers = stopInstalledLaunchers(modeCase.opensLauncher ? 10s : 0ms);
    EXPECT_EQ(!launchers.empty(), modeCase.opensLauncher);
    // Holds in both directions: a run that isn't meant to delete the item must leave it in place.
    EXPECT_EQ(!std::filesystem::exists(cleanupPath), modeCase.deletesCleanupPath);
}

// Alerts are answered with their first button: "OK", and "はい" for the post-setup question.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, InstallerModes,
    ::testing::Values(
        ModeCase{"NoArgumentsIsSetupForTheCurrentUser", {}, 0, Target::Home, false, false, {}},
        ModeCase{"SingleArgumentIsNotAHomeFolder", {"{other}"}, 0, Target::Home, false, false, {}},
        ModeCase{"SecondArgumentIsTheHomeFolder", {"anything", "{other}"}, 0, Target::OtherHome, false, false, {}},
        ModeCase{
            "WindowSystemOptionCountsAsAnArgument", {"-reverse", "{other}"}, 0, Target::OtherHome, false, false, {}},
        ModeCase{"UpdaterIgnoresFurtherArguments", {"-updater", "{other}", "x"}, 0, Target::Home, false, true, {}},
        ModeCase{"UpdaterInOtherLetterCaseIsSetup", {"-UPDATER", "{other}"}, 0, Target::OtherHome, false, false, {}},
        ModeCase{"UpdaterWithSuffixIsSetup", {"-updaterX"}, 0, Target::Home, false, false, {}},
        ModeCase{
            "PostSetupInOtherLetterCaseIsSetup", {"-Post_Setup", "{other}"}, 0, Target::OtherHome, false, false, {}},
        ModeCase{"PostSetupAloneAsksAndFindsNoLauncher",
                 {"-post_setup"},
                 0,
                 Target::Nowhere,
                 false,
                 false,
                 {"InstallFinishedAndConfirmLaunch", "ApplicationLaunchFailed|"}},
        ModeCase{"PostSetupWithFlagAndCleanupPathOnly",
                 {"-post_setup", "1", "{cleanup}"},
                 0,
                 Target::Nowhere,
                 false,
                 false,
                 {"ApplicationLaunchFailed|"},
                 true},
        ModeCase{"PostSetupLaunchFlagOfLettersAsks",
                 {"-post_setup", "abc", "{cleanup}", "{home}"},
                 1,
                 Target::Nowhere,
                 true,
                 true,
                 {"InstallFinishedAndConfirmLaunch"},
                 true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installertest
