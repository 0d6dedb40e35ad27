// corvana-sign keygen, sign and verify, the three steps of a vendor who
// publishes by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

testsupport::ProcessResult Sign(const std::vector<std::string>& arguments) {
    return testsupport::RunProgram(SIGN_TOOL, arguments);
}

// Each test starts with a fresh key pair and an unsigned file a little over 3 MiB, so a test that
// verifies has to sign first.
class SignToolTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(file_, std::string(3 * 1024 * 1024 + 5, 'p'));
        ASSERT_EQ(Sign({"keygen", secret_, public_}).exitStatus, 0);
    }

    testsupport::TemporaryFolder folder_;
    const std::string file_ = folder_ / "VelquinClient.dmg";
    const std::string secret_ = folder_ / "vendor.key";
    const std::string public_ = folder_ / "vendor.pub";
};

TEST_F(SignToolTest, KeygenSignVerify) {
    const auto secret = testsupport::StatusOf(secret_);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(secret.st_mode & 0777, 0600u) << "the secret key is for its owner alone";
    const std::string publicKey = testsupport::ReadFile(public_);
    // 32 bytes make 11 groups of four base64 characters, so 44, and a line feed. For the 64 bytes
    // of a signature below it is 22 groups, 88 characters and a line feed.
    EXPECT_EQ(publicKey.size(), 45u) << publicKey;
    EXPECT_EQ(Sign({"public-key", secret_}).output, publicKey);

    ASSERT_EQ(Sign({"sign", secret_, file_}).exitStatus, 0);
    const std::string signature = testsupport::ReadFile(file_ + ".sig");
    EXPECT_EQ(signature.size(), 89u) << "one line of base64 of 64 bytes";
    EXPECT_EQ(signature.back(), '\n');

    // Without a fourth argument the signature is looked for beside the file, under its name with
    // ".sig" added.
    EXPECT_EQ(Sign({"verify", public_, file_}).exitStatus, 0);
    // The key as its text, as it stands in the launcher's settings.
    EXPECT_EQ(Sign({"verify", publicKey.substr(0, 44), file_, file_ + ".sig"}).exitStatus, 0);
}

TEST_F(SignToolTest, VerifyRefusesWhatDoesNotMatch) {
    ASSERT_EQ(Sign({"sign", secret_, file_}).exitStatus, 0);
    const std::string other = folder_ / "other.pub";
    ASSERT_EQ(Sign({"keygen", folder_ / "other.key", other}).exitStatus, 0);
    // File and signature are intact here, so the key is the only thing that can be refused.
    EXPECT_EQ(Sign({"verify", other, file_}).exitStatus, 1) << "another key";

    std::string bytes = testsupport::ReadFile(file_);
    // Changes a single byte 1 MiB into the file and keeps the length, so only a check over the
    // contents can notice it.
    bytes[1024 * 1024] = 'q';
    testsupport::WriteFile(folder_ / "changed.dmg", bytes);
    // The copy has no ".sig" of its own, so the original's signature is named explicitly.
    const auto changed = Sign({"verify", public_, folder_ / "changed.dmg", file_ + ".sig"});
    EXPECT_EQ(changed.exitStatus, 1);
    EXPECT_NE(changed.output.find("does not match"), std::string::npos) << changed.output;

    testsupport::WriteFile(folder_ / "empty.sig", "");
    EXPECT_EQ(Sign({"verify", public_, file_, folder_ / "empty.sig"}).exitStatus, 1);
    EXPECT_EQ(Sign({"verify", public_, folder_ / "missing.dmg"}).exitStatus, 1);
}

TEST_F(SignToolTest, KeygenNeverReplacesASecretKeyAndWrongUseIsStatus2) {
    const std::string before = testsupport::ReadFile(secret_);
    // The public key's path is new, so the refusal comes from the secret key that already exists.
    // Replacing it would leave the vendor unable to sign for launchers that hold the old public
    // key.
    EXPECT_EQ(Sign({"keygen", secret_, folder_ / "again.pub"}).exitStatus, 1);
    EXPECT_EQ(testsupport::ReadFile(secret_), before);
    // No command, a missing operand and an unknown command are errors of use, with status 2. The
    // last case is well formed and fails on the key's contents, so it gives 1.
    EXPECT_EQ(Sign({}).exitStatus, 2);
    EXPECT_EQ(Sign({"sign", secret_}).exitStatus, 2);
    EXPECT_EQ(Sign({"unknown", secret_, file_}).exitStatus, 2);
    EXPECT_EQ(Sign({"sign", public_, file_}).exitStatus, 1) << "a public key cannot sign";
}

}  // namespace
