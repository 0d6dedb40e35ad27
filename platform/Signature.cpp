/*
 * Signs and verifies short messages and whole files with libsodium, and turns keys and signatures
 * into base64 and back. A message is hashed from memory in one call. A file goes through a
 * SignatureDigest: OpenFile takes the descriptor, fileGrew passes the known length on to the piece
 * digests, and sign or verifyAny then finishes the pieces and hashes their list. That last hash
 * lives in the object's State, so the length must be final before either of them is called.
 * OpenFile also sets libsodium up for the methods that follow it.
 */
#include "platform/Signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "platform/Exception.h"
#include "platform/PieceDigests.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// libsodium must be set up once before its first use; later calls are cheap.
void EnsureSodium() {
    // sodium_init answers 0 the first time and 1 when it was set up before; a negative value alone
    // is a failure.
    if (sodium_init() < 0) {
        throw Exception(kInternalInconsistencyException, "the signature library could not be initialised");
    }
}

// The result is a view into the caller's text. isspace is undefined for negative values, so bytes
// from 0x80 up need the cast where char is signed.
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

// Copies the public half that the 64-byte secret key carries, without deriving it from the seed
// again.
SignaturePublicKey PublicKeyOf(const SignatureSecretKey& secretKey) {
    EnsureSodium();
    SignaturePublicKey publicKey{};
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data());
    return publicKey;
}

std::string EncodeBase64(const unsigned char* bytes, std::size_t length) {
    EnsureSodium();
    // The length macro counts the closing NUL, which the resize below cuts off: 32 bytes need 45
    // here and leave 44 characters.
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    EnsureSodium();
    const std::string_view trimmed = Trimmed(text);
    // Four characters give three bytes, and the extra three cover a rest of the division: 44
    // characters reserve 36 bytes, enough for a 32-byte key.
    std::string bytes(trimmed.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so end must be compared with the end of the text. No characters are ignored, so
    // white space inside the item is refused. Empty text decodes to an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), trimmed.data(), trimmed.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != trimmed.data() + trimmed.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

namespace {

// One item that does not decode to N bytes rejects the whole list. Neighbouring separators leave
// an empty item between them, which is skipped: in "A,\r\nB" the comma ends A, and the line end
// adds nothing before B.
template <std::size_t N>
std::optional<std::vector<std::array<unsigned char, N>>> DecodeList(std::string_view text) {
    std::vector<std::array<unsigned char, N>> items;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(" \t\r\n,", at);
        const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!item.empty()) {
            const auto decoded = DecodeBase64Exactly<N>(item);
            if (!decoded) return std::nullopt;
            items.push_back(*decoded);
        }
        // The last item has no separator after it; without this break npos + 1 would wrap to 0 and
        // the scan would start over.
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (items.empty()) return std::nullopt;
    return items;
}

// The NUL keeps the border between the parts: without it, "ab" with "c" and "a" with "bc" would
// give the same bytes. This holds for contexts that have no NUL of their own.
std::string ContextualMessage(std::string_view context, std::string_view message) {
    std::string bytes(context);
    bytes.push_back('\0');
    bytes.append(message);
    return bytes;
}

}  // namespace

std::optional<std::vector<SignaturePublicKey>> DecodePublicKeys(std::string_view text) {
    return DecodeList<kSignaturePublicKeyBytes>(text);
}

std::optional<std::vector<SignatureBytes>> DecodeSignatures(std::string_view text) {
    return DecodeList<kSignatureBytes>(text);
}

SignatureBytes SignMessage(std::string_view context, std::string_view message, const SignatureSecretKey& secretKey) {
    EnsureSodium();
    const std::string bytes = ContextualMessage(context, message);
    SignatureBytes signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secretKey.data());
    return signature;
}

bool VerifyMessage(std::string_view context, std::string_view message, const std::vector<SignatureBytes>& signatures,
                   const std::vector<SignaturePublicKey>& publicKeys) {
    EnsureSodium();
    const std::string bytes = ContextualMessage(context, message);
    for (const SignatureBytes& signature : signatures) {
        // A signature does not say which key made it, so the keys are tried in turn. An empty list
        // on either side ends in false.
        for (const SignaturePublicKey& key : publicKeys) {
            if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size(), key.data()) == 0) {
                return true;
            }
        }
    }
    return false;
}

struct SignatureDigest::State {
    // Members are built in the order they are declared, so file must stay ahead of pieces, which
    // is given its descriptor.
    explicit State(UniqueFd descriptor) : file(std::move(descriptor)), pieces(file.get(), kSignedPieceSize) {}

    // Closed once the workers that read it have ended (members go in reverse order).
    const UniqueFd file;
    PieceDigests pieces;
    crypto_sign_state sodium{};

    // Feeds the signed message (see the header) to the signature's own hash;
    // the error says why the file could not be read.
    Status digestPieceList() {
        const Expected<std::vector<PieceDigest>> digests = pieces.finish();
        if (!digests) return Failure(digests.error());
        crypto_sign_init(&sodium);
        // The explicit length takes in the NUL, 22 characters and one more; a view made from the
        // bare literal would stop before it.
        constexpr std::string_view kScheme("Corvana signed file v1\0", 23);
        crypto_sign_update(&sodium, reinterpret_cast<const unsigned char*>(kScheme.data()), kScheme.size());
        updateWithNumber(kSignedPieceSize);
        updateWithNumber(pieces.length());
        for (const PieceDigest& digest : *digests) crypto_sign_update(&sodium, digest.data(), digest.size());
        return {};
    }
    void updateWithNumber(std::uint64_t number) {
        unsigned char bytes[8];
        // Fills the bytes from the last to the first, so the result does not depend on the
        // machine's byte order: 1048576 (0x100000) becomes 00 00 00 00 00 10 00 00.
        for (int i = 7; i >= 0; --i, number >>= 8) bytes[i] = static_cast<unsigned char>(number & 0xff);
        crypto_sign_update(&sodium, bytes, sizeof bytes);
    }
};

Expected<std::unique_ptr<SignatureDigest>> SignatureDigest::OpenFile(const std::string& path) {
    EnsureSodium();
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; O_CLOEXEC
    // closes the descriptor in programs started by exec.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return LastSystemFailure();
    return std::make_unique<SignatureDigest>(std::make_unique<State>(std::move(file)));
}

Expected<std::unique_ptr<SignatureDigest>> SignatureDigest::OpenCompleteFile(const std::string& path) {
    Expected<std::unique_ptr<SignatureDigest>> digest = OpenFile(path);
    if (!digest) return digest;
    if (const Status complete = (*digest)->fileComplete(); !complete) return Failure(complete.error());
    return digest;
}

SignatureDigest::SignatureDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}

SignatureDigest::~SignatureDigest() = default;

void SignatureDigest::fileGrew(std::uint64_t length) { state_->pieces.fileGrew(length); }

Status SignatureDigest::fileComplete() {
    struct stat status {};
    if (::fstat(state_->file.get(), &status) != 0) return LastSystemFailure();
    // st_size tells the length of the content for a regular file, not for a pipe or a device.
    if (!S_ISREG(status.st_mode)) return Failure(std::errc::invalid_argument);
    fileGrew(static_cast<std::uint64_t>(status.st_size));
    return {};
}

// Device and inode together identify a file, and the open descriptor keeps the inode from being
// reused meanwhile. lstat looks at the path itself, so a symbolic link to the same file answers
// false, as does a file whose size differs from the length passed to the pieces.
bool SignatureDigest::isFileAt(const std::string& path) const {
    struct stat held {};
    struct stat named {};
    return ::fstat(state_->file.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
           static_cast<std::uint64_t>(held.st_size) == state_->pieces.length();
}

Expected<SignatureBytes> SignatureDigest::sign(const SignatureSecretKey& secretKey) {
    if (const Status digested = state_->digestPieceList(); !digested) return Failure(digested.error());
    SignatureBytes signature{};
    // Ends the object's own hash, not a copy as verifyAny does.
    crypto_sign_final_create(&state_->sodium, signature.data(), nullptr, secretKey.data());
    return signature;
}

bool SignatureDigest::verify(const SignatureBytes& signature, const SignaturePublicKey& publicKey) {
    return verifyAny({signature}, {publicKey});
}

bool SignatureDigest::verifyAny(const std::vector<SignatureBytes>& signatures,
                                const std::vector<SignaturePublicKey>& publicKeys) {
    // A file that cannot be read gives the same answer as a signature that does not match.
    if (!state_->digestPieceList()) return false;
    for (const SignatureBytes& signature : signatures) {
        for (const SignaturePublicKey& key : publicKeys) {
            // Each check ends the hash it is given: it gets a copy of the message's.
            crypto_sign_state hashed = state_->sodium;
            if (crypto_sign_final_verify(&hashed, signature.data(), key.data()) == 0) return true;
        }
    }
    return false;
}

int SignatureDigest::descriptor() const { return state_->file.get(); }

}  // namespace platform
