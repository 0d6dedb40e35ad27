// Start-up of the uninstaller: unattended and interactive mode, and the wait
// for a running launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/uninstaller/UninstallerHarness.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryFolder;
using uninstalltest::AlertField;
using uninstalltest::FakeLauncher;
using uninstalltest::Installation;
using uninstalltest::MainText;
using uninstalltest::RunUninstaller;

void ExpectAllRemoved(const Installation& installation) {
    for (const std::string& item : installation.removedItems()) {
        EXPECT_FALSE(platform::ItemExists(item)) << item;
    }
}

// Not the plain opposite of ExpectAllRemoved: after a partial removal both report failures.
void ExpectNothingRemoved(const Installation& installation) {
    for (const std::string& item : installation.removedItems()) {
        EXPECT_TRUE(platform::ItemExists(item)) << item;
    }
}

// One value of VQC_UNINSTALL and whether it should switch the questions off. An empty optional
// unsets the variable, which is a different case from setting it to an empty string.
struct ModeCase {
    const char* name;
    std::optional<std::string> value;
    bool unattended;
};

// GoogleTest picks this up when it prints the parameter, and shows the name instead of the raw
// bytes.
void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

class UninstallerModeTest : public ::testing::TestWithParam<ModeCase> {};

// Interactive mode asks first (the automatic answer is the first button, "yes");
// unattended mode asks nothing. Either way everything goes.
TEST_P(UninstallerModeTest, OnlyAutomaticInAnyCaseSkipsTheQuestion) {
    TemporaryFolder home;
    const Installation installation(home.path());
    const auto run = RunUninstaller(home.path(), GetParam().value);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    if (GetParam().unattended) {
        EXPECT_TRUE(run.alerts.empty()) << run.alerts.front();
    } else {
        // ASSERT rather than EXPECT, because the next lines index alerts[0].
        ASSERT_EQ(run.alerts.size(), 1u);
        EXPECT_EQ(AlertField(run.alerts[0], "message"), MainText("IDS_INFOTEXT_CONFIRM"));
        EXPECT_EQ(AlertField(run.alerts[0], "title"), MainText("IDS_APPTITLE"));
        // Searched in the whole text, since AlertField would return just the first of the two
        // button lines. The line break in the middle also fixes their order: "yes" with tag 1,
        // then "no" with tag 0.
        EXPECT_NE(run.alerts[0].find("button: 1 " + MainText("IDS_YES") + "\nbutton: 0 " + MainText("IDS_NO")),
                  std::string::npos);
    }
    ExpectAllRemoved(installation);
}

// Letter case does not matter, but the whole value has to match: "AuToMaTiC" is unattended, while
// the same word with a space before or after it still leads to the question. The names become part
// of the test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Values, UninstallerModeTest,
                         ::testing::Values(ModeCase{"Upper", "AUTOMATIC", true}, ModeCase{"Lower", "automatic", true},
                                           ModeCase{"Mixed", "AuToMaTiC", true},
                                           ModeCase{"LeadingSpace", " AUTOMATIC", false},
                                           ModeCase{"TrailingSpace", "AUTOMATIC ", false},
                                           ModeCase{"Yes", "yes", false}, ModeCase{"Empty", "", false},
                                           ModeCase{"Unset", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UninstallerTest, ADeclinedQuestionRemovesNothing) {
    TemporaryFolder home;
    TemporaryFolder alerts;
    const Installation installation(home.path());
    // A person answers "no": the second button's tag.
    std::thread person([&] {
        // Looks up to 500 times, 10 ms apart, so for about 5 seconds. The uninstaller runs on the
        // main thread's side meanwhile, which is why the answer has to come from a second thread.
        for (int look = 0; look < 500 && !platform::FileExists(alerts / "alert-1.txt"); ++look) {
            std::this_thread::sleep_for(10ms);
        }
        // "0" is the tag of the "no" button, and the number in the file name matches alert-1.txt.
        // The answer is written even when the wait runs out.
        testsupport::WriteFile(alerts / "answer-1", "0");
    });
    {
        // Not answered at once: this run waits for the answer file.
        const auto result = testsupport::RunProgram(
            testsupport::DistDir() + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana", {},
            {{"HOME", home.path()},
             {"LANGUAGE", "en"},
             {"CORVANA_ALERT_DIR", alerts.path()},
             {"CORVANA_ALERT_AUTO_ANSWER", "0"},
             {"VQC_UNINSTALL", "manual"}});
        // The thread uses the alerts folder by reference and has to be finished before that folder
        // goes. Declining counts as a normal end, so the status is still 0.
        person.join();
        EXPECT_EQ(result.exitStatus, 0) << result.output;
    }
    // The question is the only alert; declining it brings up no second one.
    EXPECT_EQ(uninstalltest::ReadAlerts(alerts.path()).size(), 1u);
    ExpectNothingRemoved(installation);
}

// An installation, and a process named like the launcher that runs meanwhile.
class WithLauncherRunningTest : public ::testing::Test {
protected:
    // Members are made from top to bottom, so both folders exist before anything is put in them.
    // They go in reverse order, which ends the launcher process before its program folder is
    // deleted.
    TemporaryFolder home;
    TemporaryFolder programs;
    const Installation installation{home.path()};
    FakeLauncher launcher{programs.path()};
};

TEST_F(WithLauncherRunningTest, InteractiveShowsOneAlertAndRemovesNothing) {
    const auto run = RunUninstaller(home.path(), std::nullopt);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // The single alert is the one about the active launcher, so the user is not asked to confirm a
    // removal that cannot take place.
    ASSERT_EQ(run.alerts.size(), 1u);
    EXPECT_EQ(AlertField(run.alerts[0], "message"), MainText("IDS_INFOTEXT_STILLACTIVE"));
    EXPECT_EQ(AlertField(run.alerts[0], "style"), "2");
    EXPECT_EQ(AlertField(run.alerts[0], "button"), "1 " + MainText("IDS_OK"));
    ExpectNothingRemoved(installation);
}

TEST_F(WithLauncherRunningTest, UnattendedWaitsForALauncherThatEndsWithinTenSeconds) {
    launcher.endAfter(2s);
    const auto started = std::chrono::steady_clock::now();
    const auto run = RunUninstaller(home.path(), "AUTOMATIC");
    // A run that did not wait for the launcher would be over sooner. Only the lower bound is
    // checked, and steady_clock is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.alerts.empty());
    ExpectAllRemoved(installation);
}

// The fake launcher sleeps for 60 seconds unless ended, so it outlasts the uninstaller's wait.
// Even unattended mode then shows an alert, with another text than the interactive one, and
// everything stays in place.
TEST_F(WithLauncherRunningTest, ALauncherThatRunsOnAfterTenLooksEndsWithTheTryByHandAlert) {
    const auto run = RunUninstaller(home.path(), "automatic");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_EQ(run.alerts.size(), 1u);
    EXPECT_EQ(AlertField(run.alerts[0], "message"), MainText("IDS_INFOTEXT_TRYBYHAND"));
    ExpectNothingRemoved(installation);
}

}  // namespace
