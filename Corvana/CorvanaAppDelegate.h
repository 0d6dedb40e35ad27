#pragma once

#include <memory>

#include "Corvana/UpdateCheckerDelegate.h"

class MainController;
class UpdateChecker;
class UpdateProgressWindow;

// The launcher's start-up: the system-support check, the update check and the
// main window, which lives until the process ends.
class CorvanaAppDelegate : public UpdateCheckerDelegate {
public:
    CorvanaAppDelegate();
    ~CorvanaAppDelegate() override;
    CorvanaAppDelegate(const CorvanaAppDelegate&) = delete;
    CorvanaAppDelegate& operator=(const CorvanaAppDelegate&) = delete;

    // Runs once the application's event loop has started.
    void applicationDidFinishLaunching();
    // Opens the main window; does nothing when it is open already. Always true.
    bool execMain();
    // Runs the update check and, when an update exists, offers it. True when
    // start-up goes on to the main window at once; false when the updater
    // download has begun and download() decides what follows.
    bool checkUpdate();
    void download(UpdateReport report) override;

    // The main window's controller once execMain has run; for tests.
    const std::shared_ptr<MainController>& mainController() const { return _mainController; }

private:
    // While the updater downloads: its progress; closing it stops the update and ends the launcher.
    void trustNamedCertificateAuthorities();
    void showUpdateProgress();
    void dismissUpdateProgress();

    std::unique_ptr<UpdateChecker> _updateChecker;
    std::unique_ptr<UpdateProgressWindow> _progressWindow;
    std::shared_ptr<MainController> _mainController;
};
