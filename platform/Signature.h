#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Detached Ed25519ph signatures (RFC 8032, the prehashed variant: the message is
// hashed with SHA-512 piece by piece as it comes, and the digest is signed), with
// keys and signatures written as standard base64 on one line.

inline constexpr std::size_t kSignaturePublicKeyBytes = 32;
inline constexpr std::size_t kSignatureSecretKeyBytes = 64;  // the seed, then the public key
inline constexpr std::size_t kSignatureBytes = 64;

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

// The digest of a message that arrives in pieces. update() from one thread at a
// time; sign or verify once, after the last piece.
class SignatureDigest {
public:
    SignatureDigest();
    ~SignatureDigest();
    SignatureDigest(const SignatureDigest&) = delete;
    SignatureDigest& operator=(const SignatureDigest&) = delete;

    void update(const void* data, std::size_t length);
    SignatureBytes sign(const SignatureSecretKey& secretKey);
    bool verify(const SignatureBytes& signature, const SignaturePublicKey& publicKey);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
