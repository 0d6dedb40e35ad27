#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <httplib.h>

#include "platform/Signature.h"

namespace updatetest {

// A key pair of the test's own, and signature files made with it the way the
// publishing step makes them (one line of base64).
class TestSigner {
public:
    TestSigner() : pair_(platform::GenerateSignatureKeyPair()) {}
    std::string publicKey() const { return platform::EncodeBase64(pair_.publicKey); }
    std::string signatureFile(const std::string& bytes) const;

private:
    platform::SignatureKeyPair pair_;
};

// The launcher's public key as the build put it into the built launcher.
std::string ShippedPublicKey();

// What the server answers for an image and for "<image>.sig".
struct SignedAnswer {
    std::string image;
    std::optional<std::string> signature;  // nothing: 404
    // Instead of a signature, 10 MB of base64 letters in pieces, with no length
    // announced; counts what it managed to send.
    bool hugeSignature = false;
    std::shared_ptr<std::atomic<std::size_t>> signatureBytesSent = std::make_shared<std::atomic<std::size_t>>(0);
};

inline constexpr std::size_t kHugeSignatureBytes = 10 * 1024 * 1024;

// Ways in which a signed download goes wrong.
enum class SignatureFault {
    MissingSignature,
    SignatureOfAnotherFile,
    FlippedByte,
    TruncatedImage,
    EmptySignature,
    HugeSignature,
    OtherKey,
};

struct SignatureFaultCase {
    const char* name;
    SignatureFault fault;
};
inline void PrintTo(const SignatureFaultCase& testCase, std::ostream* out) { *out << testCase.name; }
// Every fault once, for INSTANTIATE_TEST_SUITE_P.
const std::vector<SignatureFaultCase>& AllSignatureFaults();
inline std::string NameOf(const SignatureFaultCase& testCase) { return testCase.name; }

// The signatures a test has at hand for one image.
struct Signatures {
    std::string good;           // of the image, with the key the launcher is given
    std::string ofAnotherFile;  // of other bytes, with that key
    std::string byAnotherKey;   // of the image, with another key
};

// The image and signature that the fault makes of a well signed image.
SignedAnswer Spoilt(SignatureFault fault, const std::string& image, const Signatures& signatures);

// Answers a request for "<image>.sig" as the answer says.
void AnswerSignature(const SignedAnswer& answer, httplib::Response& response);

// The start of the line that the launcher logs when the check of url fails.
std::string SignatureFailureLine(const std::string& url);

}  // namespace updatetest
