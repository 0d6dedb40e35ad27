// Detached signatures of files: the signed piece list, base64 keys and
// signatures, and signatures that fail.

#include "platform/Signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using platform::SignatureDigest;

// Makes test bytes that are the same on each run. i * 131 alone would repeat after 256 bytes;
// adding i / 7 stretches that to 896. Byte 8, for example, is 1048 + 1 = 1049, kept as 25.
std::string Bytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

class SignatureTest : public testing::Test {
protected:
    // The counter gives each file a new name, so one made later does not overwrite a file that a
    // digest still has open.
    std::string fileOf(const std::string& bytes) {
        const std::string path = folder_ / ("file" + std::to_string(files_++));
        testsupport::WriteFile(path, bytes);
        return path;
    }

    // Signs the file as it grows by parts of the given size, the way a download writes it.
    platform::SignatureBytes signWhileWritten(const std::string& bytes, std::size_t part,
                                              const platform::SignatureSecretKey& key) {
        const std::string path = fileOf("");
        const auto digest = SignatureDigest::OpenFile(path).value_or(nullptr);
        EXPECT_TRUE(digest);
        // Opening the stream empties the file but keeps the same one, so the digest opened above
        // sees what is written here.
        std::ofstream out(path, std::ios::binary);
        for (std::size_t at = 0; at < bytes.size(); at += part) {
            const std::size_t length = std::min(part, bytes.size() - at);
            out.write(bytes.data() + at, static_cast<std::streamsize>(length));
            // The digest has its own descriptor, so bytes still in the stream's buffer would be
            // missing when it is told of them.
            out.flush();
            // Takes the whole length so far and not the size of the part: 2500 bytes in parts of
            // 1000 report 1000, 2000 and 2500.
            digest->fileGrew(at + length);
        }
        return digest->sign(key).value_or(platform::SignatureBytes{});
    }

    bool verifies(const std::string& bytes, const platform::SignatureBytes& signature,
                  const platform::SignaturePublicKey& key) {
        // Writes the bytes to a new file and takes them in at one go, unlike the signing above. A
        // failure to open, to read or to verify all come out as false.
        const auto digest = SignatureDigest::OpenFile(fileOf(bytes)).value_or(nullptr);
        return digest && digest->fileComplete() && digest->verify(signature, key);
    }

    testsupport::TemporaryFolder folder_;
    int files_ = 0;
};

// The signed message spelled out with libsodium alone, as the header describes it.
platform::SignatureBytes SignSpelledOut(const std::string& bytes, const platform::SignatureSecretKey& key) {
    // The message is fed in a fixed order: scheme name, piece size, file length, then one hash for
    // each piece. libsodium's multi-part signing hashes the message first, so the one-call
    // functions would give a different signature.
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The name has 22 characters; the explicit 23 takes in the NUL that ends the literal.
    const std::string scheme("Corvana signed file v1", 23);  // with its NUL
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(scheme.data()), scheme.size());
    for (std::uint64_t number : {std::uint64_t{platform::kSignedPieceSize}, std::uint64_t{bytes.size()}}) {
        unsigned char big[8];
        // Fills the eight bytes from the end, so the highest comes first: 300 puts 44 in the last
        // byte and 1 in the one before.
        for (int i = 7; i >= 0; --i, number >>= 8) big[i] = static_cast<unsigned char>(number & 0xff);
        crypto_sign_update(&state, big, sizeof big);
    }
    // The last piece may be short: a file one byte longer than a piece gives two hashes, the
    // second over a single byte. An empty file gives none, and its message ends with the length.
    for (std::size_t at = 0; at < bytes.size(); at += platform::kSignedPieceSize) {
        const std::size_t length = std::min(platform::kSignedPieceSize, bytes.size() - at);
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data() + at), length,
                           nullptr, 0);
        crypto_sign_update(&state, digest, sizeof digest);
    }
    platform::SignatureBytes signature{};
    crypto_sign_final_create(&state, signature.data(), nullptr, key.data());
    return signature;
}

// Lengths around the piece size, and parts that do and do not line up with it.
TEST_F(SignatureTest, SignsThePieceListWhateverTheSizeOfTheParts) {
    const auto pair = platform::GenerateSignatureKeyPair();
    const std::size_t piece = platform::kSignedPieceSize;
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, 5 * piece + 77}) {
        const std::string bytes = Bytes(length);
        const platform::SignatureBytes expected = SignSpelledOut(bytes, pair.secretKey);
        // The parts are a size with no tie to the piece size, exactly one piece, and one that
        // completes several pieces in a single call and leaves five bytes over.
        for (const std::size_t part : {std::size_t{1000}, piece, 3 * piece + 5}) {
            EXPECT_EQ(signWhileWritten(bytes, part, pair.secretKey), expected) << length << " in parts of " << part;
        }
        EXPECT_TRUE(verifies(bytes, expected, pair.publicKey)) << length;
    }
}

TEST_F(SignatureTest, AnyChangeToTheFileOrKeyFailsTheCheck) {
    const auto pair = platform::GenerateSignatureKeyPair();
    const std::string bytes = Bytes(3 * platform::kSignedPieceSize + 10);
    const platform::SignatureBytes signature = signWhileWritten(bytes, 4096, pair.secretKey);

    // Hits the first byte, the first byte of the second piece, and the last byte of the short
    // fourth piece, which holds only ten bytes.
    for (const std::size_t at : {std::size_t{0}, platform::kSignedPieceSize, bytes.size() - 1}) {
        std::string flipped = bytes;
        // Exclusive or turns one bit over, so the byte is sure to differ whatever it was.
        flipped[at] ^= 0x40;
        EXPECT_FALSE(verifies(flipped, signature, pair.publicKey)) << "byte " << at;
    }
    EXPECT_FALSE(verifies(bytes.substr(0, bytes.size() - 1), signature, pair.publicKey));
    EXPECT_FALSE(verifies(bytes + "x", signature, pair.publicKey));
    EXPECT_FALSE(verifies(bytes, signature, platform::GenerateSignatureKeyPair().publicKey));
    platform::SignatureBytes damaged = signature;
    damaged[10] ^= 0x01;
    EXPECT_FALSE(verifies(bytes, damaged, pair.publicKey));
}

// The descriptor is what is checked: a file that is shorter than it grew to, or
// that another file has taken the path of, does not pass.
TEST_F(SignatureTest, TheFileThatWasOpenedIsTheOneChecked) {
    const auto pair = platform::GenerateSignatureKeyPair();
    const std::string bytes = Bytes(2 * platform::kSignedPieceSize);
    const platform::SignatureBytes signature = signWhileWritten(bytes, 65536, pair.secretKey);

    const std::string path = fileOf(bytes);
    const auto digest = SignatureDigest::OpenFile(path).value_or(nullptr);
    ASSERT_TRUE(digest && digest->fileComplete());
    EXPECT_TRUE(digest->isFileAt(path));
    // The newcomer holds the same bytes, so only its identity as a file can tell it apart. It is
    // written beside the path and renamed over it, because writing to the path itself would change
    // the opened file.
    testsupport::WriteFile(path + ".other", bytes);
    std::filesystem::rename(path + ".other", path);
    EXPECT_FALSE(digest->isFileAt(path)) << "another file under the same name";
    EXPECT_TRUE(digest->verify(signature, pair.publicKey)) << "the opened file is still the signed one";

    // The file has 1000 bytes but is said to have grown to the full length. The signature is right
    // for that length, so the missing bytes have to make the check fail.
    const auto grown = SignatureDigest::OpenFile(fileOf(bytes.substr(0, 1000))).value_or(nullptr);
    ASSERT_TRUE(grown);
    grown->fileGrew(bytes.size());
    EXPECT_FALSE(grown->verify(signature, pair.publicKey)) << "a file that is shorter than it was said to be";
    EXPECT_FALSE(SignatureDigest::OpenFile(folder_ / "missing"));
}

// A file that cannot be signed says why, for the log line of whoever asked.
TEST_F(SignatureTest, AFileThatCannotBeSignedSaysWhy) {
    const auto pair = platform::GenerateSignatureKeyPair();
    struct Case {
        const char* what;
        std::string path;
        std::errc cause;
    };
    std::filesystem::create_directory(folder_ / "folder");
    const Case cases[] = {
        {"a missing file", folder_ / "missing", std::errc::no_such_file_or_directory},
        {"a folder", folder_ / "folder", std::errc::invalid_argument},
        {"a link", folder_ / "link", std::errc::too_many_symbolic_link_levels},
    };
    // The table holds only the path, so the link can be made after it but has to exist before the
    // loop. Its target is a regular file, which means the link itself is what gets refused.
    std::filesystem::create_symlink(fileOf("signed"), folder_ / "link");
    for (const Case& item : cases) {
        const auto digest = SignatureDigest::OpenCompleteFile(item.path);
        ASSERT_FALSE(digest) << item.what;
        EXPECT_EQ(digest.error(), item.cause) << item.what;
    }

    const auto shorter = SignatureDigest::OpenFile(fileOf(Bytes(1000))).value_or(nullptr);
    ASSERT_TRUE(shorter);
    // Growing reports nothing back; the missing bytes come out as an error when the signature is
    // asked for.
    shorter->fileGrew(2000);
    const auto signature = shorter->sign(pair.secretKey);
    ASSERT_FALSE(signature) << "a file that ended before the length it was said to have";
    EXPECT_EQ(signature.error(), std::errc::io_error);
}

TEST(SignatureKeysTest, KeysAndSignaturesAreOneLineOfBase64OfTheirExactSize) {
    const auto pair = platform::GenerateSignatureKeyPair();
    EXPECT_EQ(platform::PublicKeyOf(pair.secretKey), pair.publicKey);
    const std::string text = platform::EncodeBase64(pair.publicKey);
    // 32 bytes fill ten groups of three and part of an eleventh, and each group becomes four
    // characters: 44, the last one being padding.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(platform::DecodeBase64Exactly<32>(text), pair.publicKey);
    EXPECT_EQ(platform::DecodeBase64Exactly<32>(" " + text + "\n"), pair.publicKey) << "a line end is fine";

    // In turn: nothing, only a line end, 40 characters that hold just 30 bytes, two keys in a row,
    // a character outside the alphabet, a key without its padding, and a second line of text.
    for (const std::string& wrong : {std::string(), std::string("\n"), text.substr(0, 40), text + text,
                                     "!" + text.substr(1), text.substr(0, 43), text + "\nmore"}) {
        EXPECT_FALSE(platform::DecodeBase64Exactly<32>(wrong)) << wrong;
    }
    // The size asked for must be met exactly, so 32 good bytes are refused where 64 are wanted.
    EXPECT_FALSE(platform::DecodeBase64Exactly<64>(text)) << "a public key is no signature";
}

}  // namespace
