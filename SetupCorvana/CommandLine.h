#pragma once

#include <optional>
#include <string>
#include <vector>

// What the installer's command line asks for.

enum class InstallerMode { Setup, Update, PostSetup };

struct InstallerCommand {
    InstallerMode mode = InstallerMode::Setup;
    // Setup: element 2; post-setup: element 4. Nothing means the current user's.
    std::optional<std::string> homeFolder;
    // Post-setup only: nonzero opens the launcher without asking.
    int launchFlag = 0;
    // Post-setup only: a file or folder to delete once the procedure is done.
    std::optional<std::string> cleanupPath;
};

// "-post_setup <launch flag> <clean-up path> <home folder>" and "-updater" must
// match element 1 exactly; anything else is setup, whose home folder is element 2.
// arguments[0] is the program's path.
InstallerCommand ParseCommandLine(const std::vector<std::string>& arguments);
