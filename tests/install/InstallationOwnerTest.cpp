// Who an installation into a base folder belongs to.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Common/InstallApplicationOwner.h"
#include "platform/PasswordDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

// Only root can give a folder to another user, so the case of a foreign owner needs root; anyone
// else expects their own name.
TEST(InstallationOwnerTest, TheUserWhoseHomeItIsElseTheFolderOwner) {
    const auto root = platform::FindUser(std::string("root"));
    // The home comes from the user database, so the test holds on machines where root lives
    // elsewhere; "/root" serves only when the lookup finds nothing.
    const std::string rootHome = root ? root->homeFolder : "/root";
    EXPECT_EQ(InstallationOwner(rootHome), "root");
    EXPECT_EQ(InstallationOwner(rootHome + "/"), "root") << "the same folder";

    const testsupport::TemporaryFolder folder;
    const std::string nobodys = folder / "home";
    std::filesystem::create_directory(nobodys);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(nobodys.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0);
        EXPECT_EQ(InstallationOwner(nobodys), "nobody");
    } else {
        EXPECT_EQ(InstallationOwner(nobodys), platform::FindUser(geteuid())->name);
    }
    EXPECT_EQ(InstallationOwner(folder / "missing"), std::nullopt);
}

}  // namespace
