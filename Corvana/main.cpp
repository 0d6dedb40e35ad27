// The launcher: refuses to start while the launcher is being installed, then
// runs its start-up (system-support check, update check, main window) inside the
// application's event loop.

#include <QMetaObject>

#include "Common/SetupLock.h"
#include "Corvana/CorvanaAppDelegate.h"
#include "Corvana/DownloadFolders.h"
#include "Corvana/LauncherInstance.h"
#include "platform/Bundle.h"
#include "platform/StandardOptions.h"
#include "ui/Application.h"
#include "ui/QtRunLoop.h"

int main(int argc, char* argv[]) {
    const platform::ProgramDescription program{
        "corvana", platform::MainBundleVersion(), "the Corvana remote support launcher",
        "usage: corvana\n\n"
        "Shows what remote support does and starts it when you press the button. At\n"
        "each start the launcher looks for a newer version and offers it.\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) {
        return 0;
    }
    // An installation of the launcher is in progress: leave before any window system starts.
    if (IsSetupBlockExist()) {
        return 0;
    }
    ui::Application application(argc, argv);
    // A second start of this user's launcher brings the first one forward instead.
    LauncherInstance instance;
    if (!instance.becomeTheRunningLauncher()) {
        return 0;
    }
    // Downloads started on the main thread deliver their events through Qt's loop.
    ui::QtRunLoop runLoop;
    CorvanaAppDelegate delegate;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    const int status = application.run();
    // The window closed during a download: its partial file goes too.
    RemoveUnfinishedDownloads();
    return status;
}
