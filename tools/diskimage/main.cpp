// corvana-diskimage: makes disk images and attaches and detaches them.
//
//   create -srcfolder DIR [-volname NAME] IMAGE
//   attach IMAGE -mountpoint DIR [-nobrowse]
//   detach DIR
//
// Exit status 0 on success; otherwise one line on standard error, and status 1
// (2 for a usage error).

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/StandardOptions.h"
#include "tools/diskimage/ImageCreator.h"
#include "tools/diskimage/ToolError.h"
#include "tools/diskimage/Volume.h"

namespace diskimage {
namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Carries no text: main answers it with the usage line and status 2, while a ToolError brings its
// own message and ends with status 1.
struct UsageError {};

struct CreateArguments {
    std::string sourceFolder;
    std::optional<std::string> volumeName;
    std::string imagePath;
};

// Options and the image path may come in any order. A repeated option replaces its earlier value,
// but a second image path is a usage error.
CreateArguments ParseCreate(const std::vector<std::string>& args) {
    CreateArguments parsed;
    std::optional<std::string> image;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option that stands last has no value, so it matches neither option branch; its dash
        // keeps it from being taken as the image, and it ends in the UsageError.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "-srcfolder" && hasValue) {
            // The extra step of i skips the value, which is taken as it stands: "-srcfolder -x"
            // names the folder "-x".
            parsed.sourceFolder = args[++i];
        } else if (args[i] == "-volname" && hasValue) {
            parsed.volumeName = args[++i];
        } else if (!args[i].starts_with('-') && !image) {
            image = args[i];
        } else {
            throw UsageError{};
        }
    }
    // A folder given as "" counts as missing. The volume name may stay unset and is handed to
    // CreateImage that way.
    if (parsed.sourceFolder.empty() || !image) {
        throw UsageError{};
    }
    parsed.imagePath = *image;
    return parsed;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw UsageError{};
    }
    const std::string& verb = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "create") {
        const CreateArguments parsed = ParseCreate(rest);
        CreateImage(parsed.sourceFolder, parsed.volumeName, parsed.imagePath);
    } else if (verb == "attach") {
        // The order is fixed: image, "-mountpoint", folder, then perhaps "-nobrowse". The size
        // test must stay first, since it keeps rest[0] to rest[3] from being read past the end.
        const bool shapeOk = (rest.size() == 3 || (rest.size() == 4 && rest[3] == "-nobrowse")) &&
                             rest[1] == "-mountpoint" && !rest[0].starts_with('-') && !rest[2].empty();
        if (!shapeOk) {
            throw UsageError{};
        }
        AttachImage(rest[0], rest[2]);
    } else if (verb == "detach") {
        if (rest.size() != 1 || rest[0].empty()) {
            throw UsageError{};
        }
        DetachVolume(rest[0]);
    } else {
        throw UsageError{};
    }
    return 0;
}

}  // namespace
}  // namespace diskimage

int main(int argc, char** argv) {
    const platform::ProgramDescription program{"corvana-diskimage", CORVANA_PRODUCT_VERSION_TEXT,
                                               "makes, attaches and detaches Corvana's disk images",
                                               "usage: corvana-diskimage create -srcfolder DIR [-volname NAME] IMAGE\n"
                                               "       corvana-diskimage attach IMAGE -mountpoint DIR [-nobrowse]\n"
                                               "       corvana-diskimage detach DIR\n"};
    // Asked before Run, which knows three verbs and would meet any other first word with a usage
    // error.
    if (platform::AnswerStandardOption(argc, argv, program)) return 0;
    try {
        return diskimage::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const diskimage::UsageError&) {
        std::cerr << "usage: corvana-diskimage create -srcfolder DIR [-volname NAME] IMAGE | "
                     "attach IMAGE -mountpoint DIR [-nobrowse] | detach DIR\n";
        return diskimage::kUsageError;
    } catch (const diskimage::ToolError& error) {
        std::cerr << "corvana-diskimage: " << error.what() << "\n";
        return diskimage::kFailure;
    }
}
