// What the build publishes: every image of both feeds has a signature that the
// key in the launcher's settings accepts, and the secret key is in nothing that
// the build hands out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Plist.h"
#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string ShippedKey() {
    const auto settings = platform::Bundle(testsupport::DistDir() + "/Corvana.app").dictionaryResource("Settings");
    return settings ? platform::StringForKey(*settings, "PackagePublicKey").value_or("") : "";
}

TEST(PublishedFeedTest, EveryServedImageCarriesASignatureTheLauncherAccepts) {
    const std::string key = ShippedKey();
    ASSERT_EQ(key.size(), 44u) << key;
    const auto checked = testsupport::RunProgram(SIGN_TOOL, {"public-key", CORVANA_TEST_SIGNING_KEY});
    EXPECT_EQ(checked.output, key + "\n") << "the launcher carries the signing key's public half";

    int images = 0;
    for (const char* feed : {"server", "server-update"}) {
        for (const auto& entry : fs::directory_iterator(testsupport::DistDir() + "/" + feed)) {
            if (entry.path().extension() != ".dmg") continue;
            ++images;
            const auto result = testsupport::RunProgram(SIGN_TOOL, {"verify", key, entry.path()});
            EXPECT_EQ(result.exitStatus, 0) << entry.path() << ": " << result.output;
        }
    }
    EXPECT_EQ(images, 4) << "two updater images and the client's package in each feed";
}

// Each feed's release manifest is signed with the launcher's key, lists each of
// its images under its name, length and role, and names the version that the
// version file (kept for launchers that know no manifest) names; the second feed
// is published after the first, with a serial not below it.
TEST(PublishedFeedTest, EachFeedsManifestListsItsImagesAndItsVersion) {
    const auto keys = platform::DecodePublicKeys(ShippedKey());
    ASSERT_TRUE(keys);
    std::vector<std::uint64_t> serials;
    for (const char* feed : {"server", "server-update"}) {
        SCOPED_TRACE(feed);
        const std::string folder = testsupport::DistDir() + "/" + feed;
        const auto manifest =
            platform::ReadSignedReleaseManifest(testsupport::ReadFile(folder + "/CorvanaManifest.plist"), *keys);
        ASSERT_TRUE(manifest) << manifest.error();
        serials.push_back(manifest->serial);
        const platform::ReleaseFile* updater = manifest->file(platform::ReleaseRole::Updater);
        const platform::ReleaseFile* client = manifest->file(platform::ReleaseRole::ClientPackage);
        ASSERT_TRUE(updater && client);
        EXPECT_EQ(testsupport::ReadFile(folder + "/CorvanaVersion.txt"), updater->version);
        EXPECT_EQ(updater->name, "CorvanaUpdater_" + updater->version + ".dmg");
        EXPECT_EQ(client->name, "VelquinClient.dmg");
        for (const platform::ReleaseFile* file : {updater, client}) {
            EXPECT_EQ(fs::file_size(folder + "/" + file->name), file->length) << file->name;
        }
    }
    EXPECT_LE(serials[0], serials[1]);
}

// The secret key's text, and the file itself by name, appear nowhere below
// dist/: not in a bundle, an image (our images store files uncompressed) or a feed.
TEST(PublishedFeedTest, TheSecretKeyIsInNothingThatIsHandedOut) {
    std::string secret = testsupport::ReadFile(CORVANA_TEST_SIGNING_KEY);
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    ASSERT_EQ(secret.size(), 88u);
    const std::string name = fs::path(CORVANA_TEST_SIGNING_KEY).filename();
    for (const auto& entry : fs::recursive_directory_iterator(testsupport::DistDir())) {
        EXPECT_NE(entry.path().filename(), name) << entry.path();
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        EXPECT_EQ(testsupport::ReadFile(entry.path()).find(secret), std::string::npos) << entry.path();
    }
}

}  // namespace
