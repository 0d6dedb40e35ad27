// The launcher's update hand-off in a process of its own, for the kill points:
// copies the installer out of the updater image named by the argument into the
// temporary folder, as the launcher does. Runs from a bundle whose Helpers
// folder holds the disk-image tool.

#include <iostream>
#include <optional>
#include <string>

#include "Common/UpdateApplication.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " UPDATER_IMAGE\n";
        return 2;
    }
    std::optional<std::string> installer;
    const int result = UpdateApplication(argv[1], &installer);
    std::cout << installer.value_or("(no installer copy)") << "\n";
    return result;
}
