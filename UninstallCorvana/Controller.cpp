/*
 * Carries the uninstaller from its questions to the deletion on single-shot timers. awakeFromNib
 * asks or refuses, shows the window and schedules the first look; tryExecute then either schedules
 * another look or calls execute. The attempt number travels in the timer's callback, so no member
 * counts the looks. Success ends the application without a word, while a launcher that keeps
 * running and a failed deletion both end in giveUp's notice.
 */
#include "UninstallCorvana/Controller.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "UninstallCorvana/IgnoringCase.h"
#include "UninstallCorvana/InstallRecord.h"
#include "UninstallCorvana/LauncherProcess.h"
#include "UninstallCorvana/LoadString.h"
#include "UninstallCorvana/Uninstallation.h"
#include "platform/Exception.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "ui/Alert.h"
#include "ui/Application.h"
#include "ui_UninstallWindow.h"

namespace {

using namespace std::chrono_literals;

// With one second between looks, look 1 comes about a second after the window appears and look 10
// about nine seconds later.
constexpr int kMostLooksForLauncher = 10;
constexpr auto kLookInterval = 1s;

// Unattended mode skips the questions at start: "VQC_UNINSTALL" is "AUTOMATIC" in any case.
bool IsUnattended() {
    // getenv answers null for an unset variable, which must be ruled out before the text is
    // compared.
    const char* mode = std::getenv("VQC_UNINSTALL");
    return mode != nullptr && EqualIgnoringCase(mode, "AUTOMATIC");
}

ui::AlertRequest AlertWithMessage(ui::AlertStyle style, const char* messageKey) {
    ui::AlertRequest alert;
    alert.style = style;
    alert.windowTitle = LoadString("IDS_APPTITLE");
    alert.message = LoadString(messageKey);
    return alert;
}

void ShowCriticalNotice(const char* messageKey) {
    ui::AlertRequest alert = AlertWithMessage(ui::AlertStyle::Critical, messageKey);
    alert.buttons = {{LoadString("IDS_OK"), 1}};
    ui::RunAlert(alert);
}

bool UserConfirms() {
    ui::AlertRequest alert = AlertWithMessage(ui::AlertStyle::Warning, "IDS_INFOTEXT_CONFIRM");
    alert.buttons = {{LoadString("IDS_YES"), 1}, {LoadString("IDS_NO"), 0}};
    // Only the result 1 confirms; with any other result nothing is deleted.
    return ui::RunAlert(alert) == 1;
}

void CenterOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The frame includes the title bar, and move() places the frame's corner too, so the whole
    // window ends up centred.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace

Controller::Controller() : mMainWindow(std::make_unique<QWidget>()), mLayout(std::make_unique<Ui::UninstallWindow>()) {
    mLayout->setupUi(mMainWindow.get());
    // setupUi makes the bar a child of mMainWindow, which deletes it; this pointer owns nothing.
    mProgressBar = mLayout->mProgressBar;
    mMainWindow->setWindowTitle(QString::fromStdString(LoadString("IDS_APPTITLE")));
    // The window shows no text; assistive technology reads what the bar stands for.
    mProgressBar->setAccessibleName(QString::fromStdString(LoadString("IDS_ACCNAME_PROGRESS")));
}

// Defined here because the header only declares Ui::UninstallWindow, and unique_ptr needs the
// complete type to delete it.
Controller::~Controller() = default;

void Controller::awakeFromNib() {
    if (!IsUnattended()) {
        // Unattended mode skips this refusal, but tryExecute still waits for the launcher to end.
        if (IsAppStillActive()) {
            ShowCriticalNotice("IDS_INFOTEXT_STILLACTIVE");
            ui::Terminate();
            return;
        }
        if (!UserConfirms()) {
            ui::Terminate();
            return;
        }
    }
    // mProgressBar is a bar without range: it animates by itself while shown.
    mMainWindow->adjustSize();
    // Comes after adjustSize, since centring needs the final size.
    CenterOnScreen(*mMainWindow);
    ui::ActivateWindow(*mMainWindow);
    scheduleTryExecute(1);
}

void Controller::scheduleTryExecute(int attempt) {
    // The window is the timer's context object: if it is destroyed first, the callback is dropped
    // and cannot reach a dead controller.
    QTimer::singleShot(kLookInterval, mMainWindow.get(), [this, attempt] { tryExecute(attempt); });
}

void Controller::tryExecute(int attempt) {
    if (IsAppStillActive()) {
        // Attempt 9 schedules look 10; at attempt 10 the test fails and the wait is over.
        if (attempt < kMostLooksForLauncher) {
            scheduleTryExecute(attempt + 1);
        } else {
            giveUp();
        }
        return;
    }
    if (execute()) {
        ui::Terminate();
    } else {
        giveUp();
    }
}

void Controller::giveUp() {
    mMainWindow->hide();
    ui::ActivateApplication();
    ShowCriticalNotice("IDS_INFOTEXT_TRYBYHAND");
    ui::Terminate();
}

bool Controller::execute() {
    try {
        // The window is not redrawn meanwhile; the wait gives a launcher that
        // has just ended time to let go of its files.
        std::this_thread::sleep_for(1s);
        return RemoveRecordedInstallation(InstallRecordPath(), platform::HomeDirectory());
    } catch (const platform::Exception& exception) {
        // An unreadable install record arrives here, so it leads to the same notice as a failed
        // deletion.
        platform::LogFormat("exception: name=%@ reason=%@", exception.name(), exception.reason());
        return false;
    }
}
