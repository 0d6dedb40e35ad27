/*
 * Checks alerts that are written to numbered files in a folder and answered from there instead of
 * on screen. With automatic answers the first button's tag comes back at once; otherwise answer()
 * waits for the answer file with the same number. Most tests drive AlertFileExchange directly, and
 * the last goes through RunAlert and the environment.
 */
#include "ui/AlertFileExchange.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "ui/Alert.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

ui::AlertRequest SampleAlert() {
    ui::AlertRequest request;
    request.style = ui::AlertStyle::Critical;
    request.windowTitle = "タイトル";
    request.message = "First line\nsecond line";
    request.buttons = {{"Yes", 1}, {"No", 0}};
    return request;
}

// The line break in the message is written as a backslash and an n, so each field keeps to one
// line. The informative text, which SampleAlert leaves unset, still gets its line.
constexpr const char* kSampleAlertText =
    "style: 2\n"
    "title: タイトル\n"
    "message: First line\\nsecond line\n"
    "informative: \n"
    "button: 1 Yes\n"
    "button: 0 No\n";

TEST(AlertFileExchangeTest, AutomaticAnswerIsTheFirstButtonAndTheAlertIsStillWritten) {
    TemporaryFolder folder;
    const ui::AlertFileExchange exchange(folder.path(), true);
    EXPECT_EQ(exchange.answer(SampleAlert()), 1);
    EXPECT_EQ(ReadFile(folder / "alert-1.txt"), kSampleAlertText);
    EXPECT_EQ(platform::DirectoryContents(folder.path())->size(), 1u) << "no temporary file is left";
}

TEST(AlertFileExchangeTest, NumbersCountOnFromTheFilesAlreadyThere) {
    TemporaryFolder folder;
    WriteFile(folder / "alert-1.txt", "from another process\n");
    const ui::AlertFileExchange exchange(folder.path(), true);
    exchange.answer(SampleAlert());
    exchange.answer(SampleAlert());
    EXPECT_EQ(ReadFile(folder / "alert-1.txt"), "from another process\n");
    EXPECT_EQ(ReadFile(folder / "alert-2.txt"), kSampleAlertText);
    EXPECT_TRUE(platform::FileExists(folder / "alert-3.txt"));
}

// The answer is written from another thread once the alert file is there; an
// empty answer file is not yet an answer. The main loop keeps running meanwhile.
TEST(AlertFileExchangeTest, WaitsForTheAnswerFileWhileTheEventLoopRuns) {
    // Blanks and line ends around a number are ignored, and a text that is no number answers
    // nothing.
    const std::vector<std::pair<std::string, std::optional<int>>> answers{
        {"0\n", 0}, {" 42 ", 42}, {"-3", -3}, {"cancel", std::nullopt}};
    for (const auto& [text, expected] : answers) {
        // A new folder for each round makes the numbering start at 1 again, as the thread expects.
        TemporaryFolder folder;
        std::thread tester([&] {
            while (!platform::FileExists(folder / "alert-1.txt")) std::this_thread::sleep_for(5ms);
            WriteFile(folder / "answer-1", "");
            // Leaves the empty file in place long enough for a reader that took it for an answer
            // to be caught.
            std::this_thread::sleep_for(100ms);
            WriteFile(folder / "answer-1", text);
        });
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        const ui::AlertFileExchange exchange(folder.path(), false);
        EXPECT_EQ(exchange.answer(SampleAlert()), expected) << text;
        tester.join();
        // The wait lasts at least 100 ms with a 10 ms timer, so about ten ticks are due; the low
        // bound tolerates a slow machine.
        EXPECT_GT(ticks, 2) << "timers fire while the alert waits";
    }
}

TEST(AlertFileExchangeTest, RunAlertUsesTheFolderNamedByTheEnvironment) {
    TemporaryFolder folder;
    setenv("CORVANA_ALERT_DIR", folder.path().c_str(), 1);
    setenv("CORVANA_ALERT_AUTO_ANSWER", "1", 1);
    ui::AlertRequest request = SampleAlert();
    // Differs from the sample's tag 1, so the result must come from this request.
    request.buttons[0].tag = 9;
    EXPECT_EQ(ui::RunAlert(request), 9);
    EXPECT_NE(ReadFile(folder / "alert-1.txt").find("button: 9 Yes\n"), std::string::npos);
    // Left set, these would send alerts of later tests in this process to a deleted folder.
    unsetenv("CORVANA_ALERT_DIR");
    unsetenv("CORVANA_ALERT_AUTO_ANSWER");
}

}  // namespace
