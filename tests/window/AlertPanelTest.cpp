// The launcher's alert routine: what it shows and what it answers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Corvana/AlertPanel.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/window/LauncherWindowTesting.h"

namespace {

using windowtest::Text;

// The responder takes the user's place: it records what would be shown and answers with a tag
// chosen by the test.
class AlertPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetAlertResponder([this](const ui::AlertRequest& request) {
            shown_.push_back(request);
            return answer_;
        });
    }
    // The responder holds a pointer to this fixture, so it must be gone before the fixture is.
    void TearDown() override { ui::SetAlertResponder({}); }

    updatetest::LauncherSandbox sandbox_;  // the built launcher's strings
    // The tag of the button to press; empty stands for an answer without a button.
    std::optional<int> answer_;
    std::vector<ui::AlertRequest> shown_;
};

TEST_F(AlertPanelTest, AnswersThreeForTheFirstButtonTwoForTheSecondOneOtherwise) {
    // Pairs of tag and expected answer. No tag and the unknown tag 7 both give 1, so tag 0, the
    // second button, must not be mistaken for a missing one.
    const std::vector<std::pair<std::optional<int>, int>> cases{{1, 3}, {0, 2}, {std::nullopt, 1}, {7, 1}};
    for (const auto& [tag, expected] : cases) {
        answer_ = tag;
        EXPECT_EQ(AlertPanel("UpdateDlgMsg", std::nullopt, "Yes", "No", ui::AlertStyle::Informational, "CommonTitle"),
                  expected);
    }
}

TEST_F(AlertPanelTest, ShowsTheLookUpsWithTaggedButtons) {
    AlertPanel("UpdateError", "UpdateErrorExecFailed", "OK", "No", ui::AlertStyle::Critical, "CommonTitle");
    ASSERT_EQ(shown_.size(), 1u);
    const ui::AlertRequest& alert = shown_[0];
    EXPECT_EQ(alert.style, ui::AlertStyle::Critical);
    // Comparing with the look-up instead of a literal keeps the test independent of the wording.
    EXPECT_EQ(alert.windowTitle, Text("CommonTitle"));
    EXPECT_EQ(alert.message, Text("UpdateError"));
    EXPECT_EQ(alert.informativeText, Text("UpdateErrorExecFailed"));
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, Text("OK"));
    EXPECT_EQ(alert.buttons[0].tag, 1);
    EXPECT_EQ(alert.buttons[1].title, Text("No"));
    EXPECT_EQ(alert.buttons[1].tag, 0);
}

TEST_F(AlertPanelTest, EmptyOrMissingInformativeKeyShowsNothingAndReadyMadeTextsStay) {
    // This text is no key of the string table, so it has to come through unchanged.
    AlertPanel("A ready-made message:\n/home/x/Kelvra", "", "OK", std::nullopt, ui::AlertStyle::Warning, std::nullopt);
    AlertPanel("RemoteSupportIsAlreadyRunning", std::nullopt, "OK", std::nullopt, ui::AlertStyle::Informational,
               "CommonTitle");
    // "UpdateError" is a real key, as the tests above show, yet here it must not be looked up.
    AlertPanelWithMsg("OK", "UpdateError", "OK", std::nullopt, ui::AlertStyle::Warning, std::nullopt);
    ASSERT_EQ(shown_.size(), 3u);
    EXPECT_EQ(shown_[0].message, "A ready-made message:\n/home/x/Kelvra");
    EXPECT_EQ(shown_[0].informativeText, "");
    EXPECT_EQ(shown_[0].windowTitle, std::nullopt) << "no title key keeps the default title";
    // A missing second key leaves out the button instead of adding one without a title.
    EXPECT_EQ(shown_[0].buttons.size(), 1u);
    EXPECT_EQ(shown_[1].informativeText, "");
    EXPECT_EQ(shown_[2].informativeText, "UpdateError") << "the informative text is used as it is";
}

// With an alert passed in, the panel fills the caller's object and runs it, so the caller and the
// responder see the same message.
TEST_F(AlertPanelTest, FillsAndRunsTheAlertItIsGiven) {
    ui::AlertRequest alert;
    AlertPanel("UpdateError", std::nullopt, "OK", std::nullopt, ui::AlertStyle::Critical, "CommonTitle", &alert);
    EXPECT_EQ(alert.message, Text("UpdateError"));
    EXPECT_EQ(alert.style, ui::AlertStyle::Critical);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, alert.message);
}

}  // namespace
