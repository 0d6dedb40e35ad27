// corvana-publish as a vendor uses it: a folder of release files (an updater
// image, and the vendor's own client application folder) becomes a feed whose
// signatures, release manifest and version file the launcher accepts.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Plist.h"
#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// In 64 bits, so that sums with Unix times are too.
constexpr std::int64_t kDay = 24 * 60 * 60;

// Gives each test its own temporary folder with two key pairs, "old" and "new", a feed that holds
// two updater images, and an application outside the feed. No package or manifest exists until a
// test publishes.
class PublishToolTest : public testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so the tests can rely on the
    // keys being there.
    void SetUp() override {
        fs::create_directories(feed_);
        for (const std::string key : {"old", "new"}) {
            ASSERT_EQ(Run(SIGN_TOOL, {"keygen", folder_ / (key + ".key"), folder_ / (key + ".pub")}).exitStatus, 0);
        }
        // An updater image, as the build makes one, and an older one beside it.
        testsupport::WriteFile(feed_ + "/CorvanaUpdater_2.0.0.10.dmg", std::string(2 * 1024 * 1024 + 3, 'u'));
        testsupport::WriteFile(feed_ + "/CorvanaUpdater_2.0.0.9.dmg", "older");
        // The vendor's own client: an application folder of its own name.
        const std::string program = application_ + "/Contents/MacOS/AcmeHelp";
        fs::create_directories(fs::path(program).parent_path());
        testsupport::WriteFile(program, "#!/bin/sh\n", 0755);
        testsupport::WriteFile(application_ + "/Contents/Info.plist", "<plist/>");
    }

    static testsupport::ProcessResult Run(const std::string& tool, const std::vector<std::string>& arguments) {
        return testsupport::RunProgram(tool, arguments);
    }
    // Builds the command line in the order options, feed folder, secret keys: publish({"--serial",
    // "5"}, {"new"}) passes --serial, 5, the feed and new.key. The options are taken by value
    // because the rest is appended to them.
    testsupport::ProcessResult publish(std::vector<std::string> options, const std::vector<std::string>& keys) {
        options.push_back(feed_);
        for (const std::string& key : keys) options.push_back(folder_ / (key + ".key"));
        return Run(PUBLISH_TOOL, options);
    }
    // Takes names of pairs that SetUp made. The decoded value is dereferenced unchecked, so
    // another name must not be passed.
    std::vector<platform::SignaturePublicKey> publicKeys(const std::vector<std::string>& keys) const {
        std::vector<platform::SignaturePublicKey> decoded;
        for (const std::string& key : keys) {
            decoded.push_back(*platform::DecodeBase64Exactly<platform::kSignaturePublicKeyBytes>(
                testsupport::ReadFile(folder_ / (key + ".pub"))));
        }
        return decoded;
    }
    // Reads the manifest and checks its signature against the named keys. ASSERT_TRUE cannot be
    // used in a function that returns a value, so a failure is recorded and an empty manifest
    // returned; the caller's own expectations still run. The error text is asked for only when the
    // reading failed.
    platform::ReleaseManifest manifest(const std::vector<std::string>& keys) const {
        auto read = platform::ReadSignedReleaseManifest(testsupport::ReadFile(feed_ + "/CorvanaManifest.plist"),
                                                        publicKeys(keys));
        EXPECT_TRUE(read) << read.error();
        return read.value_or(platform::ReleaseManifest{});
    }

    // Has to stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    testsupport::TemporaryFolder folder_;
    const std::string feed_ = folder_ / "feed";
    const std::string application_ = folder_ / "vendor/AcmeHelp.app";
};

TEST_F(PublishToolTest, MakesTheClientPackageAndPublishesEveryFileOfTheFeed) {
    // Signs with two keys at once, as in a change of keys, where launchers that know either one
    // have to accept the feed.
    const auto published = publish({"--client-app", application_, "--vendor", "Acme", "--vendor-prefix", "com.acme"},
                                   {"old", "new"});
    ASSERT_EQ(published.exitStatus, 0) << published.output;

    EXPECT_EQ(testsupport::ReadFile(feed_ + "/CorvanaVersion.txt"), "2.0.0.10") << "bare, the highest updater";
    const platform::ReleaseManifest read = manifest({"new"});
    EXPECT_EQ(manifest({"old"}).serial, read.serial) << "signed by each key";
    const std::int64_t now = std::time(nullptr);
    // Without --expires-in-days the manifest lasts 180 days. The two minutes of tolerance cover
    // the time between publishing and this check.
    EXPECT_NEAR(static_cast<double>(read.expiresUnixSeconds), static_cast<double>(now + 180 * kDay), 120.0);
    // The updater and the client package. The older updater image still lies in the feed but is
    // not listed.
    ASSERT_EQ(read.files.size(), 2u);
    const platform::ReleaseFile* updater = read.file(platform::ReleaseRole::Updater);
    const platform::ReleaseFile* client = read.file(platform::ReleaseRole::ClientPackage);
    // Both pointers are dereferenced below, so a missing role has to end the test here.
    ASSERT_TRUE(updater && client);
    EXPECT_EQ(updater->name, "CorvanaUpdater_2.0.0.10.dmg");
    EXPECT_EQ(updater->version, "2.0.0.10");
    EXPECT_EQ(updater->length, 2u * 1024 * 1024 + 3);
    EXPECT_EQ(updater->signatures.size(), 2u) << "one signature per key";
    EXPECT_EQ(client->name, "AcmeHelp.dmg");
    EXPECT_EQ(client->length, fs::file_size(feed_ + "/AcmeHelp.dmg"));

    // The same signatures in ".sig" files, for launchers that know no manifest;
    // corvana-sign accepts them with either key.
    for (const std::string image : {"CorvanaUpdater_2.0.0.10.dmg", "AcmeHelp.dmg"}) {
        for (const std::string key : {"old", "new"}) {
            const auto verified = Run(SIGN_TOOL, {"verify", folder_ / (key + ".pub"), feed_ + "/" + image});
            EXPECT_EQ(verified.exitStatus, 0) << image << " " << key << ": " << verified.output;
        }
    }

    // The client package: its installation description, made for the vendor, and the application.
    const testsupport::TemporaryFolder mounted;
    const std::string mountPoint = mounted.path() + "/volume";
    ASSERT_EQ(Run(DISK_IMAGE_TOOL, {"attach", feed_ + "/AcmeHelp.dmg", "-mountpoint", mountPoint}).exitStatus, 0);
    const auto settings = platform::ReadPropertyListDictionary(mountPoint + "/install_settings.plist");
    const bool program = fs::is_regular_file(mountPoint + "/InstallFiles/AcmeHelp.app/Contents/MacOS/AcmeHelp");
    // All that is needed from the volume is read before this line, and the assertions come after
    // it: a failing one leaves the function at once and would leave the image attached.
    Run(DISK_IMAGE_TOOL, {"detach", mountPoint});
    ASSERT_TRUE(settings);
    EXPECT_EQ(platform::StringForKey(*settings, "VendorName"), "Acme");
    EXPECT_EQ(platform::StringForKey(*settings, "ProductName"), "AcmeHelp");
    EXPECT_EQ(platform::StringForKey(*settings, "ApplicationFileName"), "AcmeHelp.app");
    // Made of the vendor prefix, ".remote.app.", the application's name without ".app", and
    // ".install.plist".
    EXPECT_EQ(platform::StringForKey(*settings, "InstallPlistName"), "com.acme.remote.app.AcmeHelp.install.plist");
    EXPECT_TRUE(program);
}

TEST_F(PublishToolTest, EveryPublicationHasAGreaterSerial) {
    ASSERT_EQ(publish({"--client-app", application_}, {"old"}).exitStatus, 0);
    const std::uint64_t first = manifest({"old"}).serial;
    // The first serial is not below the current Unix time, give or take a minute, so serials start
    // from the clock and not from 1.
    EXPECT_GE(first, static_cast<std::uint64_t>(std::time(nullptr)) - 60);
    ASSERT_EQ(publish({}, {"new"}).exitStatus, 0) << "the client package of the first run is found again";
    const std::uint64_t second = manifest({"new"}).serial;
    // Both runs may fall into the same second, so the clock alone would not be enough: the serial
    // has to pass the one already in the feed, though another key signed that.
    EXPECT_GT(second, first);
    ASSERT_EQ(publish({"--serial", std::to_string(second + 100), "--expires-in-days", "7"}, {"new"}).exitStatus, 0);
    EXPECT_EQ(manifest({"new"}).serial, second + 100);
    // This serial was good earlier but is now 100 below the one in the feed.
    const auto lower = publish({"--serial", std::to_string(second)}, {"new"});
    EXPECT_EQ(lower.exitStatus, 1) << "a serial that does not grow is refused";
    EXPECT_EQ(manifest({"new"}).serial, second + 100) << "and the feed stays as it was";
}

// Status 2 stands for a wrong command line, here no key or a serial that is no number; status 1
// for a correct one that cannot be carried out.
TEST_F(PublishToolTest, WrongArgumentsAndFoldersFailWithTheReason) {
    EXPECT_EQ(publish({}, {}).exitStatus, 2);
    EXPECT_EQ(publish({"--serial", "many"}, {"old"}).exitStatus, 2);
    // The key exists, so the missing folder is the sole reason for the failure.
    EXPECT_EQ(Run(PUBLISH_TOOL, {folder_ / "missing", folder_ / "old.key"}).exitStatus, 1);
    fs::remove(feed_ + "/CorvanaUpdater_2.0.0.10.dmg");
    fs::remove(feed_ + "/CorvanaUpdater_2.0.0.9.dmg");
    // Two images and neither named as an updater: the tool cannot tell which is the client package
    // and must write no manifest. Naming one with --client-package settles it, and a feed without
    // an updater is then valid.
    testsupport::WriteFile(feed_ + "/One.dmg", "1");
    testsupport::WriteFile(feed_ + "/Two.dmg", "2");
    const auto ambiguous = publish({}, {"old"});
    EXPECT_EQ(ambiguous.exitStatus, 1);
    EXPECT_FALSE(fs::exists(feed_ + "/CorvanaManifest.plist"));
    EXPECT_EQ(publish({"--client-package", "Two.dmg"}, {"old"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(feed_ + "/CorvanaVersion.txt")) << "no updater, no version file";
}

}  // namespace
