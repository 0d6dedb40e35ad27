// The command "corvana" that the menu entry runs: starts this user's own
// installed launcher, the copy that updates replace, when there is one, else the
// launcher that the package installed beside this command. The installed
// launcher is the one that the user's install record names.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/StandardOptions.h"

namespace {

constexpr const char* kInstallRecordName = CORVANA_VENDOR_PREFIX ".remote.app.Corvana.install.plist";
// Where the package puts the launcher's bundle, from the folder of this command.
constexpr const char* kPackagedLauncher = "../lib/corvana/Corvana.app";

bool IsRunnableProgram(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program of the launcher that the user's install record names, when it can run.
std::optional<std::string> InstalledLauncher() {
    const std::string record = platform::AppendPathComponent(
        platform::AppendPathComponent(platform::HomeDirectory(), "Library/Preferences"), kInstallRecordName);
    const auto dictionary = platform::ReadPropertyListDictionary(record);
    const auto bundle = dictionary ? platform::StringForKey(*dictionary, "ApplicationPath") : std::nullopt;
    if (!bundle || bundle->empty() || bundle->front() != '/' || platform::PathExtension(*bundle) != "app") {
        return std::nullopt;
    }
    const std::string program = platform::Bundle(*bundle).executablePath();
    if (!IsRunnableProgram(program)) return std::nullopt;
    return program;
}

std::string PackagedLauncher() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::string bundle =
        platform::AppendPathComponent(platform::DeletingLastPathComponent(self), kPackagedLauncher);
    return platform::Bundle(bundle).executablePath();
}

}  // namespace

int main(int argc, char* argv[]) {
    const platform::ProgramDescription program{
        "corvana", CORVANA_PRODUCT_VERSION_TEXT, "the Corvana remote support launcher",
        "usage: corvana\n\n"
        "Starts your own installed Corvana, which keeps itself up to date, or, before\n"
        "there is one, the Corvana that came with this package. Corvana shows what\n"
        "remote support does and starts it when you press the button.\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) {
        return 0;
    }
    std::string launcher = InstalledLauncher().value_or(PackagedLauncher());
    std::vector<char*> arguments(argv, argv + argc);
    if (arguments.empty()) arguments.push_back(nullptr);
    arguments[0] = launcher.data();
    arguments.push_back(nullptr);
    execv(launcher.c_str(), arguments.data());
    std::fprintf(stderr, "corvana: cannot start %s: %s\n", launcher.c_str(), std::strerror(errno));
    return 127;
}
