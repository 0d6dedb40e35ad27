/*
 * Makes the answers of a signed feed, either sound or spoilt in one chosen way. TestSigner signs
 * bytes and wraps them as manifest entries, SignedManifest() signs a list of such entries, and
 * WellSigned() and Spoilt() combine the two into a SignedAnswer. AnswerManifest() turns the
 * manifest part of that into an HTTP response; serving the image and recording the accepted serial
 * beforehand is left to the test. The fault lists for parameterised tests all come from one table,
 * which IsManifestFault() splits in two.
 */
#include "tests/update/SignedDownload.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/Bundle.h"
#include "platform/Plist.h"
#include "tests/support/TestSupport.h"

namespace updatetest {

namespace {

constexpr std::size_t kHugePiece = 64 * 1024;
constexpr std::int64_t kDay = 24 * 60 * 60;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Swaps the updater and the client package, so a feed can list a second file beside the one under
// test.
platform::ReleaseRole OtherRole(platform::ReleaseRole role) {
    return role == platform::ReleaseRole::Updater ? platform::ReleaseRole::ClientPackage
                                                  : platform::ReleaseRole::Updater;
}

}  // namespace

// The digest reads from a file, so the bytes are first written to a temporary folder that lasts
// until the return. When a step fails the test is marked as failed and a default signature is
// returned, so callers need no error path of their own.
platform::SignatureBytes TestSigner::signatureOf(const std::string& bytes) const {
    const testsupport::TemporaryFolder folder;
    const std::string file = folder / "signed";
    testsupport::WriteFile(file, bytes);
    // A failed open becomes a null pointer, which the next two statements test before they use it.
    const auto digest = platform::SignatureDigest::OpenFile(file).value_or(nullptr);
    EXPECT_TRUE(digest && digest->fileComplete()) << file;
    const auto signature = digest ? platform::ValueOrNothing(digest->sign(pair_.secretKey)) : std::nullopt;
    EXPECT_TRUE(signature) << file;
    return signature.value_or(platform::SignatureBytes{});
}

std::string TestSigner::signatureFile(const std::string& bytes) const {
    return platform::EncodeBase64(signatureOf(bytes)) + "\n";
}

platform::ReleaseFile TestSigner::entry(platform::ReleaseRole role, const std::string& name,
                                        const std::string& version, const std::string& bytes) const {
    // Length and signature are both taken from the bytes, while role, name and version are used as
    // given; an entry can therefore claim a wrong name and still be properly signed.
    return {role, name, version, bytes.size(), {signatureOf(bytes)}};
}

std::string SignedManifest(const std::vector<platform::ReleaseFile>& files,
                           const std::vector<const TestSigner*>& signers, std::uint64_t serial,
                           std::optional<std::int64_t> expiresUnixSeconds) {
    platform::ReleaseManifest manifest;
    manifest.serial = serial;
    // An expiry that is passed in is used unchanged, even one in the past, which is how expired
    // manifests are made. The default is now + 86400 seconds.
    manifest.expiresUnixSeconds = expiresUnixSeconds.value_or(Now() + kDay);
    manifest.files = files;
    std::vector<platform::SignatureSecretKey> keys;
    for (const TestSigner* signer : signers) keys.push_back(signer->secretKey());
    return platform::SignedReleaseManifest(manifest, keys);
}

std::string ShippedPublicKey() {
    // Read from the built launcher itself and not from a sandbox's copy, where the key has been
    // removed. A missing resource or key gives an empty text.
    const auto settings = platform::Bundle(testsupport::DistDir() + "/Corvana.app").dictionaryResource("Settings");
    return settings ? platform::StringForKey(*settings, "PackagePublicKey").value_or("") : "";
}

bool IsManifestFault(SignatureFault fault) {
    switch (fault) {
        case SignatureFault::NoManifest:
        case SignatureFault::HugeManifest:
        case SignatureFault::ManifestByOtherKey:
        case SignatureFault::ExpiredManifest:
        case SignatureFault::LowerSerial: return true;
        // Whatever is not listed above counts as a fault of the file, so a new manifest fault must
        // be added here or it ends up in FileSignatureFaults().
        default: return false;
    }
}

const std::vector<SignatureFaultCase>& AllSignatureFaults() {
    // Nothing ties this table to the enum: a new fault is not tested until it has a row here. The
    // names serve as test names and must be unique and valid as such.
    static const std::vector<SignatureFaultCase> cases{
        {"MissingSignature", SignatureFault::MissingSignature},
        {"SignatureOfAnotherFile", SignatureFault::SignatureOfAnotherFile},
        {"FlippedByte", SignatureFault::FlippedByte},
        {"TruncatedImage", SignatureFault::TruncatedImage},
        {"OtherKey", SignatureFault::OtherKey},
        {"OtherRolesFile", SignatureFault::OtherRolesFile},
        {"ListedAsAnother", SignatureFault::ListedAsAnother},
        {"NoManifest", SignatureFault::NoManifest},
        {"HugeManifest", SignatureFault::HugeManifest},
        {"ManifestByOtherKey", SignatureFault::ManifestByOtherKey},
        {"ExpiredManifest", SignatureFault::ExpiredManifest},
        {"LowerSerial", SignatureFault::LowerSerial},
    };
    return cases;
}

namespace {

std::vector<SignatureFaultCase> FaultsWhere(bool manifest) {
    std::vector<SignatureFaultCase> cases;
    for (const auto& testCase : AllSignatureFaults()) {
        if (IsManifestFault(testCase.fault) == manifest) cases.push_back(testCase);
    }
    return cases;
}

}  // namespace

const std::vector<SignatureFaultCase>& FileSignatureFaults() {
    // Built on the first call, so that a test suite instantiated during static initialisation in
    // another source file finds the list ready.
    static const std::vector<SignatureFaultCase> cases = FaultsWhere(false);
    return cases;
}

const std::vector<SignatureFaultCase>& ManifestSignatureFaults() {
    static const std::vector<SignatureFaultCase> cases = FaultsWhere(true);
    return cases;
}

SignedAnswer WellSigned(const FeedFile& file, const TestSigner& signer) {
    const std::string otherName = file.role == platform::ReleaseRole::Updater ? "VelquinClient.dmg" : "CorvanaUpdater_9.9.9.9.dmg";
    SignedAnswer answer;
    answer.image = file.bytes;
    answer.manifest = SignedManifest({signer.entry(file.role, file.name, file.version, file.bytes),
                                      signer.entry(OtherRole(file.role), otherName, "9.9.9.9", file.otherRolesBytes)},
                                     {&signer});
    return answer;
}

SignedAnswer Spoilt(SignatureFault fault, const FeedFile& file, const TestSigner& signer) {
    const TestSigner stranger;
    // Everything starts out sound, and each case below breaks one thing, so that a refusal can be
    // put down to that fault alone.
    platform::ReleaseFile entry = signer.entry(file.role, file.name, file.version, file.bytes);
    const platform::ReleaseFile other =
        signer.entry(OtherRole(file.role), "other.dmg", "9.9.9.9", file.otherRolesBytes);
    SignedAnswer answer;
    answer.image = file.bytes;
    std::vector<const TestSigner*> signers{&signer};
    std::uint64_t serial = 1;
    std::optional<std::int64_t> expires;
    switch (fault) {
        case SignatureFault::MissingSignature: entry.signatures.clear(); break;
        case SignatureFault::SignatureOfAnotherFile: entry.signatures = {signer.signatureOf(file.otherRolesBytes)}; break;
        // Changes one bit in the middle and keeps the length, so a length check cannot find it.
        // This fault and the next need file.bytes not to be empty: there would be no byte to flip,
        // and size() - 1 would wrap around.
        case SignatureFault::FlippedByte: answer.image[answer.image.size() / 2] ^= 0x01; break;
        case SignatureFault::TruncatedImage: answer.image.resize(answer.image.size() - 1); break;
        case SignatureFault::OtherKey: entry.signatures = {stranger.signatureOf(file.bytes)}; break;
        // The manifest still describes the proper file; only the bytes served are the other
        // role's.
        case SignatureFault::OtherRolesFile: answer.image = file.otherRolesBytes; break;
        case SignatureFault::ListedAsAnother: entry.name = "Another" + file.name; break;
        // Leaves the manifest unset, which AnswerManifest() answers with 404.
        case SignatureFault::NoManifest: return answer;
        case SignatureFault::HugeManifest: answer.hugeManifest = true; return answer;
        // Only the manifest's signature changes hands; the entries in it are still signed by the
        // known key.
        case SignatureFault::ManifestByOtherKey: signers = {&stranger}; break;
        case SignatureFault::ExpiredManifest: expires = Now() - 60; break;
        case SignatureFault::LowerSerial:
            // 4 is below the 5 accepted before. The test has to put acceptedSerial into the user's
            // record before the check, or this manifest is simply a good one.
            serial = 4;
            answer.acceptedSerial = 5;
            break;
    }
    // Signed after the switch, so the manifest's signature covers the spoilt entry and does not
    // give the fault away first.
    answer.manifest = SignedManifest({entry, other}, signers, serial, expires);
    return answer;
}

void AnswerManifest(const SignedAnswer& answer, httplib::Response& response) {
    if (answer.hugeManifest) {
        // The provider runs after this function has returned, so it holds its own share of the
        // counter and no reference to the answer. The counter is atomic because the server's
        // thread adds to it while the test may read it.
        const auto sent = answer.manifestBytesSent;
        response.set_chunked_content_provider("text/xml", [sent](std::size_t offset, httplib::DataSink& sink) {
            // The offset counts the bytes already sent. With pieces of 65536 bytes the limit of
            // 10485760 is reached after exactly 160 of them.
            if (offset >= kHugeManifestBytes) {
                sink.done();
                return true;
            }
            const std::string piece(kHugePiece, '<');
            // A failed write means that the client has gone; returning false ends the answer, and
            // the failed piece is not counted.
            if (!sink.write(piece.data(), piece.size())) return false;
            *sent += piece.size();
            return true;
        });
        return;
    }
    if (!answer.manifest) {
        response.status = 404;
        return;
    }
    response.set_content(*answer.manifest, "text/xml");
}

// Both texts must match the launcher's log to the letter. They end in a colon and a space so that
// a test can append the expected reason.
std::string SignatureFailureLine(const std::string& url) { return "The signature check of " + url + " failed: "; }
std::string ManifestRefusedLine(const std::string& url) { return "The release manifest " + url + " was refused: "; }

}  // namespace updatetest
