// The command "corvana" that the menu entry runs: starts this user's own
// installed launcher, the copy that updates replace, when there is one, else the
// launcher that the package installed beside this command. The installed
// launcher is the one that the user's install record names.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/FileMetadata.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProcessReplacement.h"
#include "platform/StandardOptions.h"

namespace {

constexpr const char* kInstallRecordName = CORVANA_VENDOR_PREFIX ".remote.app.Corvana.install.plist";
// Where the package puts the launcher's bundle, from the folder of this command.
constexpr const char* kPackagedLauncher = "../lib/corvana/Corvana.app";

bool IsRunnableProgram(const std::string& path) {
    const platform::Expected<platform::ItemMetadata> status = platform::ReadMetadata(path, platform::FinalLink::Follow);
    return status && status->kind == platform::ItemKind::File && platform::HasAccess(path, platform::Access::Run);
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
    const std::string bundle = platform::AppendPathComponent(
        platform::DeletingLastPathComponent(platform::RunningExecutablePath()), kPackagedLauncher);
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
    const std::string launcher = InstalledLauncher().value_or(PackagedLauncher());
    const std::vector<std::string> arguments(argc > 0 ? argv + 1 : argv, argv + argc);  // after its own name
    const platform::Status started = platform::ReplaceProcessWith(launcher, arguments);
    std::fprintf(stderr, "corvana: cannot start %s: %s\n", launcher.c_str(), started.error().message().c_str());
    return 127;
}
