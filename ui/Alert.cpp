/*
 * Asks the user a question and returns the tag of the chosen button. RunAlert moves the request to
 * the main thread, where the first available answerer takes it: an installed responder, then the
 * file exchange named by the environment, then a message box. The responder is the only state
 * shared between threads and is guarded by a mutex.
 */
#include "ui/Alert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>
#include <utility>

#include "ui/AlertFileExchange.h"
#include "ui/Application.h"
#include "ui/MainThread.h"

namespace ui {

namespace {

std::mutex g_responderMutex;
AlertResponder g_responder;

// Returns a copy so that the responder runs with the mutex released; it may take long or call
// SetAlertResponder itself without deadlock.
AlertResponder CurrentResponder() {
    const std::lock_guard lock(g_responderMutex);
    return g_responder;
}

QMessageBox::Icon IconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::Informational: return QMessageBox::Information;
        case AlertStyle::Critical: return QMessageBox::Critical;
        case AlertStyle::Warning: break;
    }
    return QMessageBox::Warning;
}

// The first button accepts, the second rejects (so closing the window counts as
// the second), any further one is a plain action.
QMessageBox::ButtonRole RoleForButton(size_t index) {
    switch (index) {
        case 0: return QMessageBox::AcceptRole;
        case 1: return QMessageBox::RejectRole;
        default: return QMessageBox::ActionRole;
    }
}

// Texts may come from outside (paths, server answers): never read them as markup.
void ShowTextsAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // The informative text has its own label, which the box's text format does not reach. That
    // label exists only once the text is set, so this runs after both texts.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}

std::optional<int> RunMessageBox(const AlertRequest& request) {
    QMessageBox box;
    box.setIcon(IconFor(request.style));
    if (request.windowTitle) {
        box.setWindowTitle(QString::fromStdString(*request.windowTitle));
    }
    box.setText(QString::fromStdString(request.message));
    if (!request.informativeText.empty()) {
        box.setInformativeText(QString::fromStdString(request.informativeText));
    }
    ShowTextsAsPlainText(box);

    std::vector<std::pair<const QAbstractButton*, int>> tags;
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        const AlertButton& button = request.buttons[i];
        QPushButton* pushButton = box.addButton(QString::fromStdString(button.title), RoleForButton(i));
        if (i == 0) {
            box.setDefaultButton(pushButton);
        }
        tags.emplace_back(pushButton, button.tag);
    }

    box.setWindowModality(Qt::ApplicationModal);
    // Changing window flags hides a visible window, so this comes before ActivateWindow shows the
    // box.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ActivateWindow(box);
    box.exec();

    const QAbstractButton* pressed = box.clickedButton();
    for (const auto& [button, tag] : tags) {
        if (button == pressed) {
            return tag;
        }
    }
    // Reached when the pressed button is not one of the request's, such as the OK button that Qt
    // adds to a box without buttons.
    return std::nullopt;
}

std::optional<int> RunAlertOnThisThread(const AlertRequest& request) {
    if (const AlertResponder responder = CurrentResponder()) {
        return responder(request);
    }
    if (const std::optional<AlertFileExchange> exchange = AlertFileExchange::FromEnvironment()) {
        return exchange->answer(request);
    }
    return RunMessageBox(request);
}

}  // namespace

std::optional<int> RunAlert(const AlertRequest& request) {
    std::optional<int> answer;
    // The lambda writes to a local by reference, which relies on RunOnMainThread returning only
    // after it has run.
    RunOnMainThread([&] { answer = RunAlertOnThisThread(request); });
    return answer;
}

void SetAlertResponder(AlertResponder responder) {
    const std::lock_guard lock(g_responderMutex);
    g_responder = std::move(responder);
}

}  // namespace ui
