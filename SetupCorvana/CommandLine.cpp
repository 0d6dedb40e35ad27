#include "SetupCorvana/CommandLine.h"

#include <string_view>

#include "Common/TextValue.h"

namespace {

std::optional<std::string> ArgumentAt(int argc, const char* const argv[], int index) {
    if (argc > index && argv[index] != nullptr) {
        return std::string(argv[index]);
    }
    return std::nullopt;
}

}  // namespace

InstallerCommand ParseCommandLine(int argc, const char* const argv[]) {
    InstallerCommand command;
    const std::optional<std::string> modeSwitch = ArgumentAt(argc, argv, 1);
    if (modeSwitch == "-post_setup") {
        command.mode = InstallerMode::PostSetup;
        command.launchFlag = IntValue(ArgumentAt(argc, argv, 2).value_or(""));
        command.cleanupPath = ArgumentAt(argc, argv, 3);
        command.homeFolder = ArgumentAt(argc, argv, 4);
    } else if (modeSwitch == "-updater") {
        command.mode = InstallerMode::Update;
    } else {
        command.homeFolder = ArgumentAt(argc, argv, 2);
    }
    return command;
}
