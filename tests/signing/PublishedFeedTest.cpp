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
