/*
 * Takes the launcher from its start to either the main window or a running update. Start-up checks
 * the system version, then asks the update checker; if the user accepts an update, the main window
 * is held back while the download runs. The checker later reports through download(), which ends
 * the program once the installer has started, or tells the user of the failure and opens the main
 * window after all. The delegate owns the checker, the progress window and the main controller.
 */
#include "Corvana/CorvanaAppDelegate.h"

#include <optional>
#include <string>

#include "Common/SupportCheck.h"
#include "Corvana/AlertPanel.h"
#include "Corvana/MainController.h"
#include "Corvana/UpdateChecker.h"
#include "Corvana/UpdateProgressWindow.h"
#include "Corvana/Utility.h"
#include "platform/Log.h"
#include "platform/UrlTrust.h"
#include "ui/Alert.h"
#include "ui/Application.h"

namespace {

constexpr int kYesTag = 1;
constexpr int kNoTag = 0;

}  // namespace

CorvanaAppDelegate::CorvanaAppDelegate() = default;
CorvanaAppDelegate::~CorvanaAppDelegate() {
    // The window's closing would otherwise reach a checker that has gone.
    if (_progressWindow) _progressWindow->dismiss();
}

void CorvanaAppDelegate::applicationDidFinishLaunching() {
    // Done before the checker is made, so the added authorities are in place when it is first
    // used.
    trustNamedCertificateAuthorities();
    _updateChecker = std::make_unique<UpdateChecker>(*this);
    _updateChecker->setTimeout(Utility::requestTimeout());
    std::optional<std::string> message;
    if (!CheckOSVersion("Localizable", &message)) {
        // The message is already localized; the alert's key lookup hands back unchanged a text
        // that is no key.
        AlertPanel(message.value_or(""), std::nullopt, "OK", std::nullopt, ui::AlertStyle::Critical, "CommonTitle");
        ui::Terminate();
        return;
    }
    // False means that a download has begun; the main window then waits for its report.
    if (checkUpdate()) {
        execMain();
    }
}

// A company whose servers carry certificates of its own authority names it in
// the settings; it is trusted beside the system's.
void CorvanaAppDelegate::trustNamedCertificateAuthorities() {
    const std::optional<std::string> path = Utility::pathCertificateAuthorities();
    if (!path || path->empty()) return;
    // A failure is only logged, and the start goes on.
    if (const platform::Status trusted = platform::TrustCertificateAuthoritiesToo(*path); !trusted) {
        platform::LogFormat(
            "the certificate authorities of %@ (the setting \"CertificateAuthorities\") were not taken: %@", *path,
            trusted.error().message());
    }
}

bool CorvanaAppDelegate::execMain() {
    // Made once, so a later call neither replaces the controller nor opens a second window.
    if (!_mainController) {
        _mainController = MainController::Create();
        _mainController->showWindow();
    }
    return true;
}

bool CorvanaAppDelegate::checkUpdate() {
    // Every result but an available update, whatever its cause, lets the launcher start normally.
    if (_updateChecker->versionCheck() != VersionCheckResult::UpdateAvailable) {
        return true;
    }
    ui::AlertRequest offer;
    offer.style = ui::AlertStyle::Informational;
    offer.windowTitle = Utility::localizedText("CommonTitle");
    offer.message = Utility::localizedText("UpdateDlgMsg");
    offer.buttons = {{Utility::localizedText("Yes"), kYesTag}, {Utility::localizedText("No"), kNoTag}};
    ui::ActivateApplication();
    if (ui::RunAlert(offer) == kYesTag) {
        // The window and its observer are set up before the download starts, so the first progress
        // report already has somewhere to go.
        showUpdateProgress();
        _updateChecker->downloadStart();
        return false;
    }
    return true;
}

void CorvanaAppDelegate::showUpdateProgress() {
    // Cancelling stops the download and then quits the program; it does not lead back to the main
    // window.
    _progressWindow = std::make_unique<UpdateProgressWindow>([this] {
        _updateChecker->cancelDownload();
        ui::Terminate();
    });
    _updateChecker->setProgressObserver([this](std::uint64_t received, long long expected) {
        if (_progressWindow) _progressWindow->showProgress(received, expected);
    });
    ui::ActivateWindow(*_progressWindow);
}

void CorvanaAppDelegate::dismissUpdateProgress() {
    // The observer goes first, so no progress arrives for a window being taken down. Without a
    // window this does nothing more, so a repeated call does no harm.
    _updateChecker->setProgressObserver(nullptr);
    if (_progressWindow) _progressWindow->dismiss();
    _progressWindow.reset();
}

void CorvanaAppDelegate::download(UpdateReport report) {
    dismissUpdateProgress();
    switch (report) {
        // The return keeps the main window from opening while the program is ending.
        case UpdateReport::InstallerStarted: ui::Terminate(); return;
        case UpdateReport::DownloadFailed:
            AlertPanel("UpdateError", "UpdateErrorDownloadFailed", "OK", std::nullopt, ui::AlertStyle::Critical,
                       "CommonTitle");
            break;
        case UpdateReport::PreparationFailed:
            AlertPanel("UpdateError", "UpdateErrorExecFailed", "OK", std::nullopt, ui::AlertStyle::Critical,
                       "CommonTitle");
            break;
    }
    // A failed update does not keep the user from working with the installed version.
    execMain();
}
