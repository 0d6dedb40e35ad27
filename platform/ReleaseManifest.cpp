/*
 * Writes and reads a signed release manifest as one property list inside another. The writer
 * serialises the inner list once, signs exactly those bytes with each key and embeds them as data
 * in the outer list. The reader verifies the embedded bytes first and parses them afterwards, so
 * no field of the inner list is interpreted before its signature has matched. The first missing or
 * mistyped field turns the whole result into an error text.
 */
#include "platform/ReleaseManifest.h"

#include <algorithm>
#include <cmath>

#include "platform/Plist.h"

namespace platform {

namespace {

// Property-list dates count from the start of 2001 and Unix time from 1970; 11323 days of 86400
// seconds lie between them.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

using Reason = tl::unexpected<std::string>;

PlistArray SignatureTexts(const std::vector<SignatureBytes>& signatures) {
    PlistArray texts;
    for (const SignatureBytes& signature : signatures) texts.emplace_back(EncodeBase64(signature));
    return texts;
}

// All or nothing: a missing array, an entry that is not a text or one that does not decode to
// exactly kSignatureBytes bytes gives no list at all. An empty array gives an empty list, which is
// not the same as none.
std::optional<std::vector<SignatureBytes>> SignaturesOf(const PlistValue* value) {
    const PlistArray* texts = value ? value->asArray() : nullptr;
    if (!texts) return std::nullopt;
    std::vector<SignatureBytes> signatures;
    for (const PlistValue& text : *texts) {
        const std::string* base64 = text.asString();
        const auto signature = base64 ? DecodeBase64Exactly<kSignatureBytes>(*base64) : std::nullopt;
        if (!signature) return std::nullopt;
        signatures.push_back(*signature);
    }
    return signatures;
}

const PlistValue* Find(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// Compares with NameOf, so reading and writing share one spelling. A role added to the enum must
// be added to this list too, or its entries are refused as unknown.
std::optional<ReleaseRole> RoleNamed(const std::string& name) {
    for (const ReleaseRole role : {ReleaseRole::Updater, ReleaseRole::ClientPackage}) {
        if (NameOf(role) == name) return role;
    }
    return std::nullopt;
}

tl::expected<ReleaseFile, std::string> FileOf(const PlistValue& value) {
    const PlistDictionary* entry = value.asDictionary();
    if (!entry) return Reason("a file entry is not a dictionary");
    const auto roleName = StringForKey(*entry, "Role");
    ReleaseFile file;
    // The role is settled before the other fields so that the error about an incomplete entry can
    // name it.
    if (const auto role = roleName ? RoleNamed(*roleName) : std::nullopt) {
        file.role = *role;
    } else {
        return Reason("a file entry has no known \"Role\"");
    }
    const auto name = StringForKey(*entry, "Name");
    const auto version = StringForKey(*entry, "Version");
    const PlistValue* length = Find(*entry, "Length");
    const auto bytes = length ? length->asUnsignedInteger() : std::nullopt;
    auto signatures = SignaturesOf(Find(*entry, "Signatures"));
    if (!name || name->empty() || !version || !bytes || !signatures) {
        return Reason("the entry of the role " + std::string(NameOf(file.role)) + " is incomplete");
    }
    file.name = *name;
    file.version = *version;
    file.length = *bytes;
    file.signatures = std::move(*signatures);
    return file;
}

tl::expected<ReleaseManifest, std::string> ManifestOf(std::string_view bytes) {
    const auto value = ParsePropertyList(bytes);
    const PlistDictionary* top = value ? value->asDictionary() : nullptr;
    if (!top) return Reason("the signed manifest is no dictionary");
    const PlistValue* format = Find(*top, "FormatVersion");
    if (!format || format->asInteger() != kReleaseManifestFormatVersion) {
        return Reason("the manifest is not of format version 1");
    }
    const PlistValue* serial = Find(*top, "Serial");
    const PlistValue* expires = Find(*top, "Expires");
    const PlistValue* files = Find(*top, "Files");
    const auto serialNumber = serial ? serial->asUnsignedInteger() : std::nullopt;
    const PlistDate* expiry = expires ? expires->asDate() : nullptr;
    const PlistArray* list = files ? files->asArray() : nullptr;
    // The date must be finite because a NaN would pass through the clamp below, and casting it to
    // an integer is undefined.
    if (!serialNumber || !expiry || !list || !std::isfinite(expiry->secondsSince2001)) {
        return Reason("the manifest lacks its \"Serial\", \"Expires\" or \"Files\"");
    }
    ReleaseManifest manifest;
    manifest.serial = *serialNumber;
    // Rounding down keeps the expiry from moving later: 0.9 seconds into 2001 becomes 978307200,
    // not 978307201. The clamp stays inside the range of a 64-bit integer, about 9.22e18 either
    // way, since casting a larger double is undefined.
    manifest.expiresUnixSeconds = static_cast<std::int64_t>(
        std::clamp(std::floor(expiry->secondsSince2001 + kSecondsFrom1970To2001), -9.0e18, 9.0e18));
    for (const PlistValue& entry : *list) {
        auto file = FileOf(entry);
        if (!file) return Reason(file.error());
        // Looks among the files accepted so far, so a second entry of a role fails the manifest;
        // that makes the first match in file() the only one for a manifest read here.
        if (manifest.file(file->role)) return Reason("the manifest lists two files of the role " + std::string(NameOf(file->role)));
        manifest.files.push_back(std::move(*file));
    }
    return manifest;
}

}  // namespace

std::string_view NameOf(ReleaseRole role) {
    switch (role) {
        case ReleaseRole::Updater: return "Updater";
        case ReleaseRole::ClientPackage: return "ClientPackage";
    }
    return "";
}

// The answer points into files, so it is good only while that vector is neither changed nor
// destroyed.
const ReleaseFile* ReleaseManifest::file(ReleaseRole role) const {
    for (const ReleaseFile& candidate : files) {
        if (candidate.role == role) return &candidate;
    }
    return nullptr;
}

std::string SignedReleaseManifest(const ReleaseManifest& manifest, const std::vector<SignatureSecretKey>& secretKeys) {
    PlistArray files;
    for (const ReleaseFile& file : manifest.files) {
        files.emplace_back(PlistDictionary{
            {"Role", std::string(NameOf(file.role))},
            {"Name", file.name},
            {"Version", file.version},
            {"Length", file.length},
            {"Signatures", SignatureTexts(file.signatures)},
        });
    }
    // This one text is both signed and embedded. Serialising a second time for either use would
    // tie the signature to the serialiser giving identical bytes each time.
    const std::string signedBytes = SerializePropertyListXml(PlistDictionary{
        {"FormatVersion", kReleaseManifestFormatVersion},
        {"Serial", manifest.serial},
        {"Expires", PlistDate{static_cast<double>(manifest.expiresUnixSeconds) - kSecondsFrom1970To2001}},
        {"Files", files},
    });
    std::vector<SignatureBytes> signatures;
    for (const SignatureSecretKey& key : secretKeys) {
        signatures.push_back(SignMessage(kReleaseManifestContext, signedBytes, key));
    }
    return SerializePropertyListXml(PlistDictionary{
        {"Manifest", PlistData{std::vector<std::uint8_t>(signedBytes.begin(), signedBytes.end())}},
        {"Signatures", SignatureTexts(signatures)},
    });
}

tl::expected<ReleaseManifest, std::string> ReadSignedReleaseManifest(std::string_view bytes,
                                                                     const std::vector<SignaturePublicKey>& publicKeys) {
    const auto value = ParsePropertyList(bytes);
    const PlistDictionary* top = value ? value->asDictionary() : nullptr;
    const PlistValue* manifest = top ? Find(*top, "Manifest") : nullptr;
    const PlistData* signedBytes = manifest ? manifest->asData() : nullptr;
    const auto signatures = top ? SignaturesOf(Find(*top, "Signatures")) : std::nullopt;
    if (!signedBytes || !signatures) return Reason("it is no signed manifest (a property list with \"Manifest\" and \"Signatures\")");
    // A view into value, not a copy: value has to live until both the verification and the parse
    // are done.
    const std::string_view message(reinterpret_cast<const char*>(signedBytes->bytes.data()), signedBytes->bytes.size());
    if (!VerifyMessage(kReleaseManifestContext, message, *signatures, publicKeys)) {
        return Reason("its signature does not match the setting \"PackagePublicKey\"");
    }
    return ManifestOf(message);
}

}  // namespace platform
