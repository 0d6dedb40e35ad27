// corvana-sign keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
// corvana-sign sign SECRET_KEY_FILE FILE [SIGNATURE_FILE]
// corvana-sign verify PUBLIC_KEY FILE [SIGNATURE_FILE]
// corvana-sign public-key SECRET_KEY_FILE
//
// (corvana-publish publishes a whole feed: signatures, release manifest, version file.)
//
// Signs the files of an update feed the way the launcher checks them: a detached
// Ed25519ph signature of the file's list of piece digests (platform/Signature.h
// tells the scheme), written as one line of base64 to FILE.sig unless another
// signature file is named. Keys are one line of base64 each: the secret key file (64
// bytes, keep it private: it is written for its owner alone and never replaced)
// and the public key (32 bytes), which goes into the launcher's setting
// "PackagePublicKey". verify takes the public key as its text or as a file that
// holds it. public-key prints the public key that belongs to a secret key.
//
// Exit status: 0 done (verify: the signature is good), 1 failed (verify: the
// signature is missing, damaged or wrong; the reason goes to standard error),
// 2 wrong arguments.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileIo.h"
#include "platform/Signature.h"
#include "platform/StandardOptions.h"
#include "platform/UniqueFd.h"

namespace {

// Far more than one line of base64 needs; a longer file is not a key or signature.
constexpr std::streamsize kLongestKeyFile = 4096;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::string text(kLongestKeyFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > static_cast<std::size_t>(kLongestKeyFile)) throw Failure(path + " is too long");
    return text;
}

// Writes one line; the secret key for its owner alone and never over an existing file.
void WriteLine(const std::string& path, const std::string& text, bool secret) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (secret ? O_EXCL : O_TRUNC);
    platform::UniqueFd file(::open(path.c_str(), flags, secret ? 0600 : 0644));
    if (!file.valid()) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    const platform::Status written = platform::WriteAll(file.get(), text + "\n");
    const std::error_code closed = file.close();
    if (!written) throw Failure("cannot write " + path + ": " + written.error().message());
    if (closed) throw Failure("cannot write " + path + ": " + closed.message());
}

platform::SignatureSecretKey ReadSecretKey(const std::string& path) {
    const auto key = platform::DecodeBase64Exactly<platform::kSignatureSecretKeyBytes>(ReadSmallFile(path));
    if (!key) throw Failure(path + " holds no secret key");
    return *key;
}

platform::SignaturePublicKey ReadPublicKey(const std::string& textOrPath) {
    if (auto key = platform::DecodeBase64Exactly<platform::kSignaturePublicKeyBytes>(textOrPath)) return *key;
    const auto key = platform::DecodeBase64Exactly<platform::kSignaturePublicKeyBytes>(ReadSmallFile(textOrPath));
    if (!key) throw Failure(textOrPath + " holds no public key");
    return *key;
}

std::unique_ptr<platform::SignatureDigest> Digest(const std::string& path) {
    auto digest = platform::SignatureDigest::OpenCompleteFile(path);
    if (!digest) throw Failure("cannot read " + path + ": " + digest.error().message());
    return std::move(*digest);
}

int Keygen(const std::string& secretPath, const std::string& publicPath) {
    const platform::SignatureKeyPair pair = platform::GenerateSignatureKeyPair();
    WriteLine(secretPath, platform::EncodeBase64(pair.secretKey), true);
    WriteLine(publicPath, platform::EncodeBase64(pair.publicKey), false);
    std::printf("%s\n", platform::EncodeBase64(pair.publicKey).c_str());
    return 0;
}

int Sign(const std::string& secretPath, const std::string& file, const std::string& signaturePath) {
    const platform::SignatureSecretKey key = ReadSecretKey(secretPath);
    const auto signature = Digest(file)->sign(key);
    if (!signature) throw Failure("cannot read " + file + ": " + signature.error().message());
    // Written beside and renamed, so that a feed never serves half a signature.
    const std::string partial = signaturePath + ".part";
    WriteLine(partial, platform::EncodeBase64(*signature), false);
    if (std::rename(partial.c_str(), signaturePath.c_str()) != 0) {
        throw Failure("cannot write " + signaturePath + ": " + std::strerror(errno));
    }
    return 0;
}

// A signature file holds one line per key that signed the file (several during
// a rotation of keys); one of them must be good for the key.
int Verify(const std::string& publicKey, const std::string& file, const std::string& signaturePath) {
    const platform::SignaturePublicKey key = ReadPublicKey(publicKey);
    const auto signatures = platform::DecodeSignatures(ReadSmallFile(signaturePath));
    if (!signatures) throw Failure(signaturePath + " holds no signature");
    if (!Digest(file)->verifyAny(*signatures, {key})) {
        throw Failure(file + " does not match its signature " + signaturePath);
    }
    std::printf("%s: good signature\n", file.c_str());
    return 0;
}

int PrintPublicKey(const std::string& secretPath) {
    std::printf("%s\n", platform::EncodeBase64(platform::PublicKeyOf(ReadSecretKey(secretPath))).c_str());
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: corvana-sign keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                 "       corvana-sign sign SECRET_KEY_FILE FILE [SIGNATURE_FILE]\n"
                 "       corvana-sign verify PUBLIC_KEY FILE [SIGNATURE_FILE]\n"
                 "       corvana-sign public-key SECRET_KEY_FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const platform::ProgramDescription program{"corvana-sign", CORVANA_PRODUCT_VERSION_TEXT,
                                               "makes keys and signs and checks published files",
                                               "usage: corvana-sign keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                                               "       corvana-sign sign SECRET_KEY_FILE FILE [SIGNATURE_FILE]\n"
                                               "       corvana-sign verify PUBLIC_KEY FILE [SIGNATURE_FILE]\n"
                                               "       corvana-sign public-key SECRET_KEY_FILE\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) return 0;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string& verb = args[0];
    const auto signatureFile = [&] { return args.size() == 4 ? args[3] : args[2] + ".sig"; };
    try {
        if (verb == "keygen" && args.size() == 3) return Keygen(args[1], args[2]);
        if (verb == "sign" && (args.size() == 3 || args.size() == 4)) return Sign(args[1], args[2], signatureFile());
        if (verb == "verify" && (args.size() == 3 || args.size() == 4)) {
            return Verify(args[1], args[2], signatureFile());
        }
        if (verb == "public-key" && args.size() == 2) return PrintPublicKey(args[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvana-sign: %s\n", failure.what());
        return 1;
    }
    return Usage();
}
