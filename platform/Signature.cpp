#include "platform/Signature.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

namespace platform {

namespace {

// libsodium must be set up once before its first use; later calls are cheap.
void EnsureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("the signature library could not be initialised");
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

SignatureKeyPair GenerateSignatureKeyPair() {
    EnsureSodium();
    SignatureKeyPair pair{};
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

SignaturePublicKey PublicKeyOf(const SignatureSecretKey& secretKey) {
    EnsureSodium();
    SignaturePublicKey publicKey{};
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data());
    return publicKey;
}

std::string EncodeBase64(const unsigned char* bytes, std::size_t length) {
    EnsureSodium();
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    EnsureSodium();
    const std::string_view trimmed = Trimmed(text);
    std::string bytes(trimmed.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), trimmed.data(),
                          trimmed.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != trimmed.data() + trimmed.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

struct SignatureDigest::State {
    crypto_sign_state sodium;
};

SignatureDigest::SignatureDigest() : state_(std::make_unique<State>()) {
    EnsureSodium();
    crypto_sign_init(&state_->sodium);
}

SignatureDigest::~SignatureDigest() {
    sodium_memzero(&state_->sodium, sizeof state_->sodium);
}

void SignatureDigest::update(const void* data, std::size_t length) {
    crypto_sign_update(&state_->sodium, static_cast<const unsigned char*>(data), length);
}

SignatureBytes SignatureDigest::sign(const SignatureSecretKey& secretKey) {
    SignatureBytes signature{};
    crypto_sign_final_create(&state_->sodium, signature.data(), nullptr, secretKey.data());
    return signature;
}

bool SignatureDigest::verify(const SignatureBytes& signature, const SignaturePublicKey& publicKey) {
    return crypto_sign_final_verify(&state_->sodium, signature.data(), publicKey.data()) == 0;
}

}  // namespace platform
