#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <httplib.h>

#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"

namespace updatetest {

// A key pair of the test's own, and what a feed publishes with it: signature
// files (one line of base64) and signed release manifests.
class TestSigner {
public:
    TestSigner() : pair_(platform::GenerateSignatureKeyPair()) {}
    std::string publicKey() const { return platform::EncodeBase64(pair_.publicKey); }
    const platform::SignatureSecretKey& secretKey() const { return pair_.secretKey; }
    platform::SignatureBytes signatureOf(const std::string& bytes) const;
    std::string signatureFile(const std::string& bytes) const;
    // The manifest entry of a file of these bytes, signed by this key.
    platform::ReleaseFile entry(platform::ReleaseRole role, const std::string& name, const std::string& version,
                                const std::string& bytes) const;

private:
    platform::SignatureKeyPair pair_;
};

// A release manifest of these files, signed by these keys; by default of serial
// 1 and expiring in a day.
std::string SignedManifest(const std::vector<platform::ReleaseFile>& files,
                           const std::vector<const TestSigner*>& signers, std::uint64_t serial = 1,
                           std::optional<std::int64_t> expiresUnixSeconds = std::nullopt);

// The launcher's public key as the build put it into the built launcher.
std::string ShippedPublicKey();

// What a doctored feed answers for the file and for the release manifest.
struct SignedAnswer {
    std::string image;
    std::optional<std::string> manifest;  // nothing: 404
    // Instead of a manifest, 10 MB of text in pieces, with no length announced;
    // counts what it managed to send.
    bool hugeManifest = false;
    std::shared_ptr<std::atomic<std::size_t>> manifestBytesSent = std::make_shared<std::atomic<std::size_t>>(0);
    // The highest serial this user's launcher has accepted before; nothing: none.
    std::optional<std::uint64_t> acceptedSerial;
};

inline constexpr std::size_t kHugeManifestBytes = 10 * 1024 * 1024;

// Ways in which a signed download goes wrong. The file faults are found in the
// file (or its entry); the manifest faults in the manifest, before any file.
enum class SignatureFault {
    MissingSignature,        // the entry lists no signature
    SignatureOfAnotherFile,  // the entry's signature is of other bytes
    FlippedByte,
    TruncatedImage,
    OtherKey,          // the entry's signature is by a key the launcher does not know
    OtherRolesFile,    // the file of the other role, well signed as that, served in this one
    ListedAsAnother,   // the manifest lists another name in this role
    NoManifest,        // 404
    HugeManifest,      // endless
    ManifestByOtherKey,
    ExpiredManifest,
    LowerSerial,  // a manifest older than one this user has accepted
};

struct SignatureFaultCase {
    const char* name;
    SignatureFault fault;
};
inline void PrintTo(const SignatureFaultCase& testCase, std::ostream* out) { *out << testCase.name; }
bool IsManifestFault(SignatureFault fault);
// Every fault once, for INSTANTIATE_TEST_SUITE_P; or only those of the file.
const std::vector<SignatureFaultCase>& AllSignatureFaults();
const std::vector<SignatureFaultCase>& FileSignatureFaults();
const std::vector<SignatureFaultCase>& ManifestSignatureFaults();
inline std::string NameOf(const SignatureFaultCase& testCase) { return testCase.name; }

// A file of a feed, and the file of the other role beside it (shorter, so that
// served in this role it is refused by its check, not by the length limit).
struct FeedFile {
    platform::ReleaseRole role;
    std::string name;
    std::string version;
    std::string bytes;
    std::string otherRolesBytes;
};

// The answer of a well published feed for the file, signed by signer; and the
// answer the fault makes of it.
SignedAnswer WellSigned(const FeedFile& file, const TestSigner& signer);
SignedAnswer Spoilt(SignatureFault fault, const FeedFile& file, const TestSigner& signer);

// Answers a request for the release manifest as the answer says.
void AnswerManifest(const SignedAnswer& answer, httplib::Response& response);

// The start of the line that the launcher logs when the check of url fails, and
// the line of a refused manifest.
std::string SignatureFailureLine(const std::string& url);
std::string ManifestRefusedLine(const std::string& url);

}  // namespace updatetest
