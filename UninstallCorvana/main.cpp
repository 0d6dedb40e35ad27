/*
 * Starts the uninstaller: standard options are answered before the application object exists, then
 * the controller asks its questions, and the event loop fires the timers that do the rest.
 */
#include "UninstallCorvana/Controller.h"
#include "platform/Bundle.h"
#include "platform/StandardOptions.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    const platform::ProgramDescription program{
        "corvana-uninstall", platform::MainBundleVersion(), "removes the Corvana launcher from your home folder",
        "usage: corvana-uninstall\n\n"
        "Asks, then removes what the installation put in place. With the environment\n"
        "variable VQC_UNINSTALL=AUTOMATIC it does not ask.\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) {
        return 0;
    }
    ui::Application application(argc, argv);
    // Made after the application and destroyed before it, as its widgets need a living application
    // object.
    Controller controller;
    controller.awakeFromNib();
    return application.run();
}
