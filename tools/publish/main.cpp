// corvana-publish [OPTIONS] FEED_DIR SECRET_KEY_FILE [SECRET_KEY_FILE ...]
//
// Turns a folder of release files into a feed the launcher trusts: each image
// gets its ".sig", the signed release manifest lists them with the next serial
// and an expiry, and the version file names the updater's version. With
// --client-app it first makes the client package image from a vendor's own
// application folder. Several keys: one signature of each (a rotation of keys).
//
//   --client-app APP            make <client package> from the application folder APP (<Name>.app)
//   --vendor NAME               the vendor folder below the home folder (default Kelvra)
//   --vendor-prefix PREFIX      the install record's prefix (default com.kelvra)
//   --install-settings FILE     the client's own installation description instead of one made here
//   --client-package NAME       the client package's file name (default <Name>.dmg with --client-app,
//                               else the one image in FEED_DIR that is not an updater)
//   --serial N                  the manifest's serial (default: the next one)
//   --expires-in-days DAYS      default 180
//
// Exit status: 0 published, 1 failed (the reason goes to standard error), 2 wrong arguments.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/publish/ClientPackage.h"
#include "tools/publish/FeedPublisher.h"
#include "platform/StandardOptions.h"

namespace {

struct Arguments {
    publish::PublishOptions publish;
    publish::ClientVendor vendor;
    std::string clientApp;
    std::string installSettings;
};

constexpr const char* kUsage =
    "usage: corvana-publish [--client-app APP [--vendor NAME] [--vendor-prefix PREFIX]\n"
    "                       [--install-settings FILE]] [--client-package NAME]\n"
    "                       [--serial N] [--expires-in-days DAYS] FEED_DIR SECRET_KEY_FILE...\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool Parse(const std::vector<std::string>& args, Arguments& parsed) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        if (arg == "--client-app") {
            parsed.clientApp = value;
        } else if (arg == "--vendor") {
            parsed.vendor.name = value;
        } else if (arg == "--vendor-prefix") {
            parsed.vendor.prefix = value;
        } else if (arg == "--install-settings") {
            parsed.installSettings = value;
        } else if (arg == "--client-package") {
            parsed.publish.clientPackageName = value;
        } else if (arg == "--serial") {
            parsed.publish.serial = std::stoull(value);
        } else if (arg == "--expires-in-days") {
            parsed.publish.expiresInDays = std::stoi(value);
        } else {
            return false;
        }
    }
    if (positional.size() < 2) return false;
    parsed.publish.feedFolder = positional.front();
    parsed.publish.secretKeyFiles.assign(positional.begin() + 1, positional.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const platform::ProgramDescription program{"corvana-publish", CORVANA_PRODUCT_VERSION_TEXT,
                                               "signs a folder of release files into a feed the launcher trusts",
                                               kUsage};
    if (platform::AnswerStandardOption(argc, argv, program)) return 0;
    Arguments arguments;
    try {
        if (!Parse(std::vector<std::string>(argv + 1, argv + argc), arguments)) return Usage();
    } catch (const std::logic_error&) {
        return Usage();  // a number that is none
    }
    try {
        if (!arguments.clientApp.empty()) {
            const std::filesystem::path app = std::filesystem::path(arguments.clientApp).lexically_normal();
            const std::string appName = (app.has_filename() ? app : app.parent_path()).stem().string();
            if (arguments.publish.clientPackageName.empty()) arguments.publish.clientPackageName = appName + ".dmg";
            const std::string image =
                (std::filesystem::path(arguments.publish.feedFolder) / arguments.publish.clientPackageName).string();
            publish::MakeClientPackage(arguments.clientApp, arguments.vendor, arguments.installSettings, image);
            std::printf("made the client package %s\n", image.c_str());
        }
        const publish::PublishedFeed feed = publish::PublishFeed(arguments.publish);
        for (const std::string& file : feed.files) std::printf("signed %s\n", file.c_str());
        std::printf("manifest %s: serial %llu, expires %lld (seconds since 1970)\n", publish::kManifestName,
                    static_cast<unsigned long long>(feed.serial), static_cast<long long>(feed.expiresUnixSeconds));
        if (feed.updaterVersion) std::printf("%s: %s\n", publish::kVersionFileName, feed.updaterVersion->c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvana-publish: %s\n", failure.what());
        return 1;
    }
    return 0;
}
