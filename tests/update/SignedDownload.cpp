#include "tests/update/SignedDownload.h"

#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "platform/Plist.h"
#include "tests/support/TestSupport.h"

namespace updatetest {

namespace {

constexpr std::size_t kHugePiece = 64 * 1024;

}  // namespace

std::string TestSigner::signatureFile(const std::string& bytes) const {
    const testsupport::TemporaryFolder folder;
    const std::string file = folder / "signed";
    testsupport::WriteFile(file, bytes);
    const auto digest = platform::SignatureDigest::OpenFile(file);
    EXPECT_TRUE(digest && digest->fileComplete()) << file;
    const auto signature = digest ? digest->sign(pair_.secretKey) : std::nullopt;
    EXPECT_TRUE(signature) << file;
    return platform::EncodeBase64(signature.value_or(platform::SignatureBytes{})) + "\n";
}

std::string ShippedPublicKey() {
    const auto settings = platform::Bundle(testsupport::DistDir() + "/Corvana.app").dictionaryResource("Settings");
    return settings ? platform::StringForKey(*settings, "PackagePublicKey").value_or("") : "";
}

const std::vector<SignatureFaultCase>& AllSignatureFaults() {
    static const std::vector<SignatureFaultCase> cases{
        {"MissingSignature", SignatureFault::MissingSignature},
        {"SignatureOfAnotherFile", SignatureFault::SignatureOfAnotherFile},
        {"FlippedByte", SignatureFault::FlippedByte},
        {"TruncatedImage", SignatureFault::TruncatedImage},
        {"EmptySignature", SignatureFault::EmptySignature},
        {"HugeSignature", SignatureFault::HugeSignature},
        {"OtherKey", SignatureFault::OtherKey},
    };
    return cases;
}

SignedAnswer Spoilt(SignatureFault fault, const std::string& image, const Signatures& signatures) {
    SignedAnswer answer{image, signatures.good};
    switch (fault) {
        case SignatureFault::MissingSignature: answer.signature.reset(); break;
        case SignatureFault::SignatureOfAnotherFile: answer.signature = signatures.ofAnotherFile; break;
        case SignatureFault::FlippedByte: answer.image[answer.image.size() / 2] ^= 0x01; break;
        case SignatureFault::TruncatedImage: answer.image.resize(answer.image.size() - 1); break;
        case SignatureFault::EmptySignature: answer.signature = ""; break;
        case SignatureFault::HugeSignature: answer.hugeSignature = true; break;
        case SignatureFault::OtherKey: answer.signature = signatures.byAnotherKey; break;
    }
    return answer;
}

void AnswerSignature(const SignedAnswer& answer, httplib::Response& response) {
    if (answer.hugeSignature) {
        const auto sent = answer.signatureBytesSent;
        response.set_chunked_content_provider("text/plain", [sent](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= kHugeSignatureBytes) {
                sink.done();
                return true;
            }
            const std::string piece(kHugePiece, 'A');
            if (!sink.write(piece.data(), piece.size())) return false;
            *sent += piece.size();
            return true;
        });
        return;
    }
    if (!answer.signature) {
        response.status = 404;
        return;
    }
    response.set_content(*answer.signature, "text/plain");
}

std::string SignatureFailureLine(const std::string& url) { return "The signature check of " + url + " failed: "; }

}  // namespace updatetest
