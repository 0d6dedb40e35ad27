#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/Signature.h"

namespace platform {

// The release manifest of an update feed: which files the feed serves, in which
// role, of which version and length, with the signatures of each; a serial number
// that only grows from one publication to the next; and the time after which the
// manifest is no longer to be believed. It is signed as a whole.
//
// On the wire it is a property list (XML) whose top level is a dictionary:
//   "Manifest"    data: the signed manifest, itself an XML property list
//   "Signatures"  array of texts: base64 Ed25519 signatures of the context text
//                 kReleaseManifestContext with its NUL followed by the bytes of
//                 "Manifest", one per key of the publisher
// and the signed manifest is a dictionary:
//   "FormatVersion" integer 1
//   "Serial"        integer, greater than that of every earlier publication
//   "Expires"       date
//   "Files"         array of dictionaries:
//     "Role"        "Updater" (the launcher's updater image) or "ClientPackage"
//     "Name"        the file name, the last component of its address
//     "Version"     the version the file carries (four fields, for the updater)
//     "Length"      integer, the file's length in bytes
//     "Signatures"  array of texts: the file's own signatures (platform/Signature.h),
//                   the same as its ".sig" file holds, one per key

inline constexpr std::string_view kReleaseManifestContext = "Corvana release manifest v1";
inline constexpr std::int64_t kReleaseManifestFormatVersion = 1;
// Far more than a manifest of a few files takes.
inline constexpr std::size_t kLongestReleaseManifest = 64 * 1024;

enum class ReleaseRole { Updater, ClientPackage };
std::string_view NameOf(ReleaseRole role);

struct ReleaseFile {
    ReleaseRole role = ReleaseRole::Updater;
    std::string name;
    std::string version;
    std::uint64_t length = 0;
    std::vector<SignatureBytes> signatures;
};

struct ReleaseManifest {
    std::uint64_t serial = 0;
    std::int64_t expiresUnixSeconds = 0;
    std::vector<ReleaseFile> files;

    // The file the manifest lists in that role; nothing when it lists none.
    const ReleaseFile* file(ReleaseRole role) const;
};

// The signed form, with one signature per secret key.
std::string SignedReleaseManifest(const ReleaseManifest& manifest, const std::vector<SignatureSecretKey>& secretKeys);

// The manifest in bytes that one of the keys signed; otherwise why not. Says
// nothing about its serial or expiry: those are the reader's to judge.
tl::expected<ReleaseManifest, std::string> ReadSignedReleaseManifest(std::string_view bytes,
                                                                     const std::vector<SignaturePublicKey>& publicKeys);

}  // namespace platform
