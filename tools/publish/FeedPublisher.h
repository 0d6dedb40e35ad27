#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publish {

inline constexpr const char* kManifestName = "CorvanaManifest.plist";
inline constexpr const char* kVersionFileName = "CorvanaVersion.txt";
inline constexpr int kDefaultExpiryDays = 180;

struct PublishOptions {
    std::string feedFolder;
    std::vector<std::string> secretKeyFiles;  // one signature per key, in this order
    std::optional<std::uint64_t> serial;      // default: the next one (see PublishFeed)
    int expiresInDays = kDefaultExpiryDays;
    std::string clientPackageName;  // default: the one image that is not an updater
};

struct PublishedFeed {
    std::uint64_t serial = 0;
    std::int64_t expiresUnixSeconds = 0;
    std::optional<std::string> updaterVersion;
    std::vector<std::string> files;  // the images listed
};

// Publishes the feed in options.feedFolder: the updater image of the highest
// version there ("CorvanaUpdater_<version>.dmg") and the client package (a
// ".dmg" of another name) each get their ".sig" (one line per key), then the
// signed release manifest "CorvanaManifest.plist" lists both, and last the
// version file "CorvanaVersion.txt" names the updater's version (bare, no line
// end), for launchers that know no manifest. Every file is written beside and
// renamed into place. The serial is the one given, which must be greater than
// the folder's manifest had, or else the greater of that one plus one and the
// current time in seconds since 1970 (so that a feed made afresh elsewhere still
// outranks the ones before it). Throws std::runtime_error.
PublishedFeed PublishFeed(const PublishOptions& options);

}  // namespace publish
