/*
 * Checks RunAlert both with a responder that answers in place of the user and with the real
 * message box. RunAlert blocks while the box is open, so a test first arms WhenMessageBoxShows,
 * whose timer then fires inside the box's own event loop and presses a button. Tests that call
 * from a worker thread check that the answering or showing still happens on the main thread and
 * that the answer gets back to the caller.
 */
#include "ui/Alert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/ui/UiTestMain.h"

namespace {

ui::AlertRequest TwoButtonAlert(ui::AlertStyle style = ui::AlertStyle::Critical) {
    ui::AlertRequest request;
    request.style = style;
    request.windowTitle = "Window title";
    request.message = "Message <b>not bold</b>";
    request.informativeText = "Informative";
    request.buttons = {{"First", 1}, {"Second", 0}};
    return request;
}

// Each test leaves the default answerer behind.
class AlertTest : public ::testing::Test {
protected:
    // With this variable set, RunAlert would write the alert to a folder instead of showing it.
    void SetUp() override { unsetenv("CORVANA_ALERT_DIR"); }
    // Responders capture locals of their test by reference, so none may outlive it.
    void TearDown() override { ui::SetAlertResponder({}); }
};

// Waits for the modal message box, hands it to inspect, then ends it with act.
void WhenMessageBoxShows(const std::function<void(QMessageBox&)>& handle) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Tries again at the next tick until the box is really on screen.
        if (box == nullptr || !box->isVisible()) return;
        // Stopped before the handler runs, so that the handler is called once even if it lets
        // events through. deleteLater is used because the timer is still emitting its signal here.
        poll->stop();
        poll->deleteLater();
        handle(*box);
    });
    poll->start(10);
}

// Answers null when no button has the title, so callers that are not sure of it must check.
QPushButton* ButtonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

TEST_F(AlertTest, FromAWorkerThreadTheResponderAnswersOnTheMainThread) {
    QThread* answeredOn = nullptr;
    std::string seenMessage;
    ui::SetAlertResponder([&](const ui::AlertRequest& request) -> std::optional<int> {
        answeredOn = QThread::currentThread();
        seenMessage = request.message;
        // The second button's tag is 0, unlike the first one's 1, so the result cannot be mistaken
        // for a default choice of the first button.
        return request.buttons.at(1).tag;
    });
    std::optional<int> answer;
    QThread* worker = nullptr;
    uitest::RunOnWorkerThread([&] {
        worker = QThread::currentThread();
        answer = ui::RunAlert(TwoButtonAlert());
    });
    EXPECT_EQ(answeredOn, qApp->thread());
    EXPECT_NE(worker, qApp->thread());
    EXPECT_EQ(seenMessage, "Message <b>not bold</b>");
    EXPECT_EQ(answer, 0);
}

TEST_F(AlertTest, OnTheMainThreadTheResponderAnswersAtOnce) {
    // An empty answer is passed on as it is, not replaced by a button's tag.
    ui::SetAlertResponder([](const ui::AlertRequest&) { return std::optional<int>(); });
    EXPECT_EQ(ui::RunAlert(TwoButtonAlert()), std::nullopt);
}

TEST_F(AlertTest, MessageBoxShowsTheRequestStaysOnTopAndAnswersThePressedButtonsTag) {
    bool inspected = false;
    WhenMessageBoxShows([&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.windowTitle(), "Window title");
        // The tags in the text must stay visible as typed, which is why the format is checked to
        // be plain text as well.
        EXPECT_EQ(box.text(), "Message <b>not bold</b>");
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.informativeText(), "Informative");
        EXPECT_TRUE(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(box.isModal());
        ASSERT_EQ(box.buttons().size(), 2);
        QPushButton* first = ButtonTitled(box, "First");
        QPushButton* second = ButtonTitled(box, "Second");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(box.defaultButton(), first);
        // Presses the button that is not the default, so the expected 0 shows that the tag follows
        // the click.
        second->click();
    });
    EXPECT_EQ(ui::RunAlert(TwoButtonAlert()), 0);
    // The checks above run only inside the handler; this one fails if no box was ever seen.
    EXPECT_TRUE(inspected);
}

TEST_F(AlertTest, EachStyleHasItsIconAndTheFirstButtonAnswersItsTag) {
    const std::vector<std::pair<ui::AlertStyle, QMessageBox::Icon>> styles{
        {ui::AlertStyle::Warning, QMessageBox::Warning},
        {ui::AlertStyle::Informational, QMessageBox::Information},
        {ui::AlertStyle::Critical, QMessageBox::Critical}};
    for (const auto& [style, icon] : styles) {
        // Starts with an icon that no style expects, so a handler that did not run cannot pass.
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        WhenMessageBoxShows([&](QMessageBox& box) {
            shown = box.icon();
            ButtonTitled(box, "First")->click();
        });
        ui::AlertRequest request = TwoButtonAlert(style);
        // Replaces the usual 1 to show that the tag is answered, not the button's position.
        request.buttons[0].tag = 7;
        EXPECT_EQ(ui::RunAlert(request), 7);
        EXPECT_EQ(shown, icon);
    }
}

TEST_F(AlertTest, MessageBoxFromAWorkerThreadRunsOnTheMainThread) {
    QThread* shownOn = nullptr;
    WhenMessageBoxShows([&](QMessageBox& box) {
        // A widget belongs to the thread that created it, so this tells where the box was made.
        shownOn = box.thread();
        ButtonTitled(box, "First")->click();
    });
    std::optional<int> answer;
    uitest::RunOnWorkerThread([&] { answer = ui::RunAlert(TwoButtonAlert()); });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shownOn, qApp->thread());
}

TEST_F(AlertTest, AnAlertEndedWithoutAButtonAnswersNothing) {
    // Closes the box with a result code but no click; 5 is also neither of the request's tags, 1
    // and 0.
    WhenMessageBoxShows([](QMessageBox& box) { box.done(5); });
    EXPECT_EQ(ui::RunAlert(TwoButtonAlert()), std::nullopt);
}

// An empty window title lets the window system show the application's display name.
TEST_F(AlertTest, WithoutWindowTitleNoneIsSet) {
    QString title;
    WhenMessageBoxShows([&](QMessageBox& box) {
        title = box.windowTitle();
        box.buttons().front()->click();
    });
    ui::AlertRequest request = TwoButtonAlert();
    request.windowTitle.reset();
    // Keeps only "First", so the front button pressed above is the one with tag 1.
    request.buttons.resize(1);
    EXPECT_EQ(ui::RunAlert(request), 1);
    EXPECT_TRUE(title.isEmpty());
}

}  // namespace
