// The installer: installs the launcher (setup), completes the launcher's own
// update (update), or finishes an installation made by the system's package
// installer (post-setup). It never runs an event loop; its alerts run modally.

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/InstallApplicationBackgroundRemoval.h"
#include "SetupCorvana/Alerts.h"
#include "SetupCorvana/CommandLine.h"
#include "SetupCorvana/ExceptionLog.h"
#include "SetupCorvana/InstalledUser.h"
#include "SetupCorvana/InstallerTexts.h"
#include "SetupCorvana/InstanceLock.h"
#include "SetupCorvana/Procedures.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/StandardOptions.h"
#include "ui/Application.h"

namespace {

int RunMode(const InstallerCommand& command) {
    switch (command.mode) {
        case InstallerMode::PostSetup: {
            const int result = ProcessPostSetup(command.launchFlag, command.homeFolder);
            if (command.cleanupPath) {
                (void)platform::RemoveItem(*command.cleanupPath);
            }
            return result;
        }
        case InstallerMode::Update: return ProcessUpdate();
        case InstallerMode::Setup: return ProcessSetup(command.homeFolder);
    }
    return -1;
}

// A platform exception is logged while the instance lock is still held; the
// lock is released on every way out.
int RunInstaller(const std::vector<std::string>& arguments) {
    const InstallerCommand command = ParseCommandLine(arguments);
    ScopeLocksToInstalledUser(command);
    const AtomicInstanceScope instance;
    try {
        if (!instance.held()) {
            ShowErrorMessage(InstallerText("InstallerCannotMultipleLaunch"));
            return -1;
        }
        return RunMode(command);
    } catch (const platform::Exception& exception) {
        LogPlatformException(exception);
        return -1;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const platform::ProgramDescription program{
        "corvana-setup", platform::MainBundleVersion(), "installs the Corvana launcher into a home folder",
        "usage: corvana-setup [ARGUMENT [HOME]]   install for this user, or into HOME\n"
        "       corvana-setup -updater             complete the launcher's update\n"
        "       corvana-setup -post_setup [LAUNCH [CLEAN_UP [HOME]]]\n"
        "                                          finish an installation made by a package installer\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) {
        return 0;
    }
    // The installer ends once its installation is done: the removal of a
    // replaced product goes on without it.
    LetBackgroundRemovalsOutliveTheProcess();
    // Taken before the application object removes the window system's options.
    const std::vector<std::string> arguments(argv, argv + argc);
    ui::Application application(argc, argv);
    int status = 0;
    try {
        status = RunInstaller(arguments);
    } catch (...) {
        // Caught only so that the stack, and with it the lock, is unwound before it passes on.
        throw;
    }
    // The process ends without tearing the application object down: with no
    // window left there is nothing to put away, and its teardown would first
    // read the whole font configuration.
    std::exit(status);
}
