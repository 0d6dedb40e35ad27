/*
 * Signs the chosen images of one folder and writes the files that describe them. The keys are read
 * and the images chosen before anything is written, so a bad key or an unclear choice leaves the
 * folder untouched. Each image then gets its signature file and an entry in the manifest held in
 * memory, which receives its serial and expiry, is signed with the same keys and is written after
 * the signatures. Errors travel as exceptions up to the caller of PublishFeed.
 */
#include "tools/publish/FeedPublisher.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Plist.h"
#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Read(const std::string& path) {
    auto contents = platform::ReadFileContents(path);
    if (!contents) throw Failure("cannot read " + path + ": " + contents.error().message());
    return *contents;
}

void WriteInPlace(const std::string& path, const std::string& bytes) {
    if (const platform::Status written = platform::WriteFileAtomically(path, bytes); !written) {
        throw Failure("cannot write " + path + ": " + written.error().message());
    }
}

// The order of the paths is kept, as it sets the order of the signatures. One file without a key
// stops the whole run, and so does an empty list, which would leave the images unsigned.
std::vector<platform::SignatureSecretKey> ReadSecretKeys(const std::vector<std::string>& paths) {
    std::vector<platform::SignatureSecretKey> keys;
    for (const std::string& path : paths) {
        const auto key = platform::DecodeBase64Exactly<platform::kSignatureSecretKeyBytes>(Read(path));
        if (!key) throw Failure(path + " holds no secret key");
        keys.push_back(*key);
    }
    if (keys.empty()) throw Failure("no secret key was given");
    return keys;
}

// Version fields as numbers, for choosing the highest updater.
std::vector<long long> FieldsOf(const std::string& version) {
    std::vector<long long> fields;
    std::size_t at = 0;
    // For "1.10" the first round reads 1 and moves to index 2; the second finds no dot, so min
    // gives the length 4, reads 10 and moves to 5, which ends the loop. Each field must begin with
    // a number, or stoll throws; the pattern in FindImages sees to that.
    while (at <= version.size()) {
        const std::size_t dot = std::min(version.find('.', at), version.size());
        fields.push_back(std::stoll(version.substr(at, dot - at)));
        at = dot + 1;
    }
    return fields;
}

struct FeedImages {
    std::optional<std::pair<std::string, std::string>> updater;  // name, version
    std::optional<std::string> client;
};

// Gives at least one image or throws. An image whose name misses the updater pattern, for instance
// with three version fields instead of four, counts among the others and so as a possible client
// package.
FeedImages FindImages(const PublishOptions& options) {
    static const std::regex updaterName(R"(CorvanaUpdater_([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)\.dmg)");
    FeedImages images;
    std::vector<std::string> others;
    for (const auto& item : fs::directory_iterator(options.feedFolder)) {
        const std::string name = item.path().filename().string();
        // This also passes over the ".sig" files of an earlier run, since their names do not end
        // in ".dmg".
        if (!item.is_regular_file() || !name.ends_with(".dmg")) continue;
        std::smatch match;
        if (std::regex_match(name, match, updaterName)) {
            if (!images.updater || FieldsOf(match[1]) > FieldsOf(images.updater->second)) {
                images.updater = std::make_pair(name, match[1].str());
            }
        } else {
            others.push_back(name);
        }
    }
    // A named package settles the choice however many other images there are. Without a name,
    // exactly one other image is taken, and none at all is fine as long as there is an updater.
    if (!options.clientPackageName.empty()) {
        if (!fs::is_regular_file(fs::path(options.feedFolder) / options.clientPackageName)) {
            throw Failure("no client package " + options.clientPackageName + " in " + options.feedFolder);
        }
        images.client = options.clientPackageName;
    } else if (others.size() == 1) {
        images.client = others.front();
    } else if (others.size() > 1) {
        throw Failure(options.feedFolder + " holds several images besides the updater: name the client package");
    }
    if (!images.updater && !images.client) throw Failure("no image to publish in " + options.feedFolder);
    return images;
}

// Signs the file once per key, with a digest opened anew for each. The manifest entry and the
// ".sig" file receive the same signatures in the same order.
platform::ReleaseFile SignedFile(const std::string& folder, const std::string& name, platform::ReleaseRole role,
                                 const std::string& version, const std::vector<platform::SignatureSecretKey>& keys) {
    const std::string path = (fs::path(folder) / name).string();
    platform::ReleaseFile file{role, name, version, 0, {}};
    std::string lines;
    for (const platform::SignatureSecretKey& key : keys) {
        const auto digest = platform::SignatureDigest::OpenCompleteFile(path);
        // A digest that could not be opened passes its error on, so the one check below reports
        // failures of opening and of signing.
        const auto signature = digest ? (*digest)->sign(key) : platform::Failure(digest.error());
        if (!signature) throw Failure("cannot read " + path + ": " + signature.error().message());
        file.signatures.push_back(*signature);
        lines += platform::EncodeBase64(*signature) + "\n";
    }
    file.length = fs::file_size(path);
    // Reached only when every key has signed, so a failure on a later key leaves an existing
    // ".sig" as it was.
    WriteInPlace(path + ".sig", lines);
    return file;
}

// The serial of the manifest the folder holds already; its signature is not
// looked at, since it may be of a key no longer in use.
std::uint64_t PreviousSerial(const std::string& folder) {
    // The file is a property list whose "Manifest" entry holds the bytes of a second property
    // list, and "Serial" is in that inner one. Each step yields nothing when the one before it
    // failed, so an absent, unreadable or malformed manifest ends as 0.
    const auto bytes = platform::ReadFileContents((fs::path(folder) / kManifestName).string());
    const auto outer = bytes ? platform::ParsePropertyList(*bytes) : std::nullopt;
    const auto* top = outer ? outer->asDictionary() : nullptr;
    const auto found = top ? top->find("Manifest") : platform::PlistDictionary::const_iterator();
    const auto* data = top && found != top->end() ? found->second.asData() : nullptr;
    if (!data) return 0;
    const auto inner = platform::ParsePropertyList(
        std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()));
    const auto* manifest = inner ? inner->asDictionary() : nullptr;
    const auto serial = manifest ? manifest->find("Serial") : platform::PlistDictionary::const_iterator();
    return manifest && serial != manifest->end() ? serial->second.asUnsignedInteger().value_or(0) : 0;
}

std::uint64_t NextSerial(const PublishOptions& options, std::int64_t now) {
    const std::uint64_t previous = PreviousSerial(options.feedFolder);
    if (options.serial) {
        if (*options.serial <= previous) {
            throw Failure("the serial must be greater than " + std::to_string(previous) + ", that of the feed's manifest");
        }
        return *options.serial;
    }
    // With the clock at 1,700,000,000, a previous serial of 500 gives 1,700,000,000, while a
    // previous 1,700,000,005 gives 1,700,000,006. The serial thus rises even when the clock lies
    // behind the last one.
    return std::max(previous + 1, static_cast<std::uint64_t>(now));
}

}  // namespace

PublishedFeed PublishFeed(const PublishOptions& options) {
    if (!fs::is_directory(options.feedFolder)) throw Failure(options.feedFolder + " is no folder");
    if (options.expiresInDays <= 0) throw Failure("the manifest must expire in one day or more");
    const auto keys = ReadSecretKeys(options.secretKeyFiles);
    const FeedImages images = FindImages(options);
    // Read once, so that a serial taken from the clock and the expiry start from the same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

    platform::ReleaseManifest manifest;
    PublishedFeed published;
    if (images.updater) {
        manifest.files.push_back(SignedFile(options.feedFolder, images.updater->first, platform::ReleaseRole::Updater,
                                            images.updater->second, keys));
        published.updaterVersion = images.updater->second;
    }
    if (images.client) {
        // The version stays empty, since a client package's name is not parsed for one.
        manifest.files.push_back(
            SignedFile(options.feedFolder, *images.client, platform::ReleaseRole::ClientPackage, "", keys));
    }
    manifest.serial = NextSerial(options, now);
    // The default of 180 days adds 180 * 86,400 = 15,552,000 seconds. The product is made in 64
    // bits; a 32-bit int would overflow beyond 24,855 days.
    manifest.expiresUnixSeconds = now + static_cast<std::int64_t>(options.expiresInDays) * kSecondsPerDay;
    // Written after the signature files, so whoever reads the new manifest finds them already in
    // place.
    WriteInPlace((fs::path(options.feedFolder) / kManifestName).string(), platform::SignedReleaseManifest(manifest, keys));
    // Without an updater image, a version file already in the folder is left alone.
    if (published.updaterVersion) {
        WriteInPlace((fs::path(options.feedFolder) / kVersionFileName).string(), *published.updaterVersion);
    }
    published.serial = manifest.serial;
    published.expiresUnixSeconds = manifest.expiresUnixSeconds;
    for (const auto& file : manifest.files) published.files.push_back(file.name);
    return published;
}

}  // namespace publish
