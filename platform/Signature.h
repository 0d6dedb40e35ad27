#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"

namespace platform {

// Detached signatures of files, with keys and signatures written as standard
// base64 on one line.
//
// What is signed is the file's piece list, not the file itself: one processor
// hashes more slowly than a fast network delivers, so the file is cut into
// pieces of kSignedPieceSize bytes (the last one shorter; none for an empty
// file) that are hashed side by side, with BLAKE2b-512, as they are written. The
// signature is Ed25519ph (RFC 8032, the prehashed variant, as libsodium's
// crypto_sign_init/update/final make it) of
//   "Corvana signed file v1" NUL, the piece size and the file's length (each
//   eight bytes, most significant first), then the digest of each piece in order.

inline constexpr std::size_t kSignaturePublicKeyBytes = 32;
inline constexpr std::size_t kSignatureSecretKeyBytes = 64;  // the seed, then the public key
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kSignedPieceSize = 1024 * 1024;

using SignaturePublicKey = std::array<unsigned char, kSignaturePublicKeyBytes>;
using SignatureSecretKey = std::array<unsigned char, kSignatureSecretKeyBytes>;
using SignatureBytes = std::array<unsigned char, kSignatureBytes>;

struct SignatureKeyPair {
    SignaturePublicKey publicKey;
    SignatureSecretKey secretKey;
};

SignatureKeyPair GenerateSignatureKeyPair();
SignaturePublicKey PublicKeyOf(const SignatureSecretKey& secretKey);

// Standard base64 with padding, no line ends.
std::string EncodeBase64(const unsigned char* bytes, std::size_t length);
template <std::size_t N>
std::string EncodeBase64(const std::array<unsigned char, N>& bytes) {
    return EncodeBase64(bytes.data(), bytes.size());
}
// Exactly N bytes from base64 text; white space around it (a line end) is allowed.
// Nothing for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);
template <std::size_t N>
std::optional<std::array<unsigned char, N>> DecodeBase64Exactly(std::string_view text) {
    const auto bytes = DecodeBase64(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<unsigned char, N> result{};
    for (std::size_t i = 0; i < N; ++i) result[i] = static_cast<unsigned char>((*bytes)[i]);
    return result;
}

// Several keys or signatures in one text: base64 items separated by white space
// or commas (a ".sig" file holds one line per key). Nothing when the text holds
// no item, or an item that is not base64 of the right length.
std::optional<std::vector<SignaturePublicKey>> DecodePublicKeys(std::string_view text);
std::optional<std::vector<SignatureBytes>> DecodeSignatures(std::string_view text);

// Ed25519 signatures of a short message held in memory (a release manifest), of
// the context text with its NUL followed by the message, so that no signature
// made for one purpose passes for another.
SignatureBytes SignMessage(std::string_view context, std::string_view message, const SignatureSecretKey& secretKey);
// True when one of the signatures was made of this message by one of the keys.
bool VerifyMessage(std::string_view context, std::string_view message, const std::vector<SignatureBytes>& signatures,
                   const std::vector<SignaturePublicKey>& publicKeys);

// The digest of one file, complete or still being written, read through a
// descriptor of its own: what is checked is the file that was opened, whatever
// its path names later. fileGrew() from one thread at a time; sign or verify
// once, after the file is complete.
class SignatureDigest {
public:
    // The error says why the file cannot be opened for reading.
    [[nodiscard]] static Expected<std::unique_ptr<SignatureDigest>> OpenFile(const std::string& path);
    // A file that is complete already: OpenFile, then fileComplete.
    [[nodiscard]] static Expected<std::unique_ptr<SignatureDigest>> OpenCompleteFile(const std::string& path);
    ~SignatureDigest();
    SignatureDigest(const SignatureDigest&) = delete;
    SignatureDigest& operator=(const SignatureDigest&) = delete;

    // The file holds at least this many bytes now, which never change again.
    void fileGrew(std::uint64_t length);
    // The file as it is now, complete: fileGrew with its size. EINVAL when it
    // is not a regular file.
    [[nodiscard]] Status fileComplete();
    // True when path names the file that is being read, at the length read.
    bool isFileAt(const std::string& path) const;
    // The error says why the file could not be read to its length.
    [[nodiscard]] Expected<SignatureBytes> sign(const SignatureSecretKey& secretKey);
    bool verify(const SignatureBytes& signature, const SignaturePublicKey& publicKey);
    // True when one of the signatures is good for one of the keys (a release
    // signed during a rotation of keys carries one signature per key).
    bool verifyAny(const std::vector<SignatureBytes>& signatures, const std::vector<SignaturePublicKey>& publicKeys);
    // The descriptor through which the file is read; it stays this object's.
    int descriptor() const;

    struct State;
    explicit SignatureDigest(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
