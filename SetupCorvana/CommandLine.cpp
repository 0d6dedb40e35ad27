/*
 * Maps argument positions to an InstallerCommand. A position past the end reads as nothing, so a
 * short command line leaves the optional fields empty instead of failing.
 */
#include "SetupCorvana/CommandLine.h"

#include "platform/Text.h"

namespace {

std::optional<std::string> ArgumentAt(const std::vector<std::string>& arguments, std::size_t index) {
    if (index < arguments.size()) {
        return arguments[index];
    }
    return std::nullopt;
}

}  // namespace

InstallerCommand ParseCommandLine(const std::vector<std::string>& arguments) {
    InstallerCommand command;
    const std::optional<std::string> modeSwitch = ArgumentAt(arguments, 1);
    if (modeSwitch == "-post_setup") {
        command.mode = InstallerMode::PostSetup;
        command.launchFlag = platform::IntValue(ArgumentAt(arguments, 2).value_or(""));
        command.cleanupPath = ArgumentAt(arguments, 3);
        command.homeFolder = ArgumentAt(arguments, 4);
    } else if (modeSwitch == "-updater") {
        command.mode = InstallerMode::Update;
    } else {
        // Element 1 is skipped whatever it holds: with the elements "setup", "x" and "/Users/a",
        // the home folder is "/Users/a".
        command.homeFolder = ArgumentAt(arguments, 2);
    }
    return command;
}
