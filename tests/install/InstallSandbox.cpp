/*
 * Prepares the surroundings of an installation test and takes them away again. Sandbox points
 * TMPDIR, XDG_RUNTIME_DIR and the main bundle path at test locations for as long as it lives;
 * these settings belong to the whole process, so sandboxes must not overlap. BaseFolder makes a
 * home-like folder whose path has the depth the installer expects. The destructors undo both, and
 * handToNobody and openToOthers loosen permissions for a child running as nobody.
 */
#include "tests/install/InstallSandbox.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Common/InstallApplicationBackgroundRemoval.h"
#include "platform/Bundle.h"
#include "platform/PasswordDatabase.h"
#include "platform/Paths.h"

namespace installtest {
namespace fs = std::filesystem;

namespace {

// Copies the value, since a later setenv may invalidate the pointer from getenv. No value means
// unset, which Restore keeps apart from set but empty.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Takes the template by value because mkdtemp fills in the name in place.
std::string MakeTemporaryFolder(std::string templ) {
    if (!mkdtemp(templ.data())) {
        ADD_FAILURE() << "mkdtemp " << templ;
    }
    return templ;
}

// Gives each folder back its owner permissions before the iterator descends into it, as a locked
// folder would stop the removal. Links are skipped because chmod would change their target.
void RemoveTree(const std::string& path) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    fs::remove_all(path, ignored);
}

}  // namespace

std::string CurrentUserName() {
    const auto user = platform::FindUser(geteuid());
    return user ? user->name : "";
}

// A failed lstat gives the uid -1, which matches no real user, so a missing item fails an owner
// check.
uid_t OwnerOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// The user's name must be the third piece when the path is split at slashes: "/home/user" gives an
// empty piece, "home" and "user". Root's own home is too short for that, so root gets a folder at
// the top level with "root" inside.
BaseFolder::BaseFolder() {
    if (geteuid() == 0) {
        top_ = MakeTemporaryFolder("/corvana-home-XXXXXX");
        path_ = top_ + "/root";
        fs::create_directory(path_);
    } else {
        const std::string home = platform::HomeDirectory();
        EXPECT_EQ(platform::SplitAtSlash(home).size(), 3u) << "HOME must be /home/<user>: " << home;
        top_ = MakeTemporaryFolder(home + "/corvana-test-XXXXXX");
        path_ = top_;
    }
    fs::create_directories(path_ + "/Desktop");
    fs::create_directories(path_ + "/Library/Preferences");
}

BaseFolder::BaseFolder(const std::string& user) {
    top_ = MakeTemporaryFolder("/corvana-home-XXXXXX");
    path_ = top_ + "/" + user;
    fs::create_directories(path_ + "/Desktop");
    fs::create_directories(path_ + "/Library/Preferences");
    const passwd* account = getpwnam(user.c_str());
    EXPECT_NE(account, nullptr) << user;
    if (account) {
        // chown does not descend, so each folder made above is handed over by name.
        for (const std::string& folder :
             {path_, path_ + "/Desktop", path_ + "/Library", path_ + "/Library/Preferences"}) {
            EXPECT_EQ(chown(folder.c_str(), account->pw_uid, account->pw_gid), 0) << folder;
        }
    }
    // mkdtemp makes the top folder with mode 0700, which would keep the other user out.
    openToOthers();
}

// Removes the top folder, since the base folder may lie one level below it.
BaseFolder::~BaseFolder() { RemoveTree(top_); }

void BaseFolder::openToOthers() const { chmod(top_.c_str(), 0755); }

// Members are initialized in the order of their declaration: the scratch folder exists before the
// paths in it, and the old environment is saved before the body changes it.
Sandbox::Sandbox()
    : temporary_(scratch_ / "tmp"),
      runtime_(scratch_ / "run"),
      savedTemporary_(Environment("TMPDIR")),
      savedRuntime_(Environment("XDG_RUNTIME_DIR")) {
    fs::create_directory(temporary_);
    fs::create_directory(runtime_);
    chmod(runtime_.c_str(), 0700);
    setenv("TMPDIR", temporary_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    platform::Bundle::SetMainBundlePathForTesting(testsupport::DistDir() + "/SetupCorvana.app");
}

Sandbox::~Sandbox() {
    // Background removals may still be working in the temporary folder, so they must end before
    // the scratch folder is destroyed after this body.
    WaitForBackgroundRemovals();
    Restore("TMPDIR", savedTemporary_);
    Restore("XDG_RUNTIME_DIR", savedRuntime_);
    platform::Bundle::SetMainBundlePathForTesting(std::nullopt);
}

std::vector<std::string> Sandbox::leftovers() const { return testsupport::TemporaryLeftovers(temporary_, runtime_); }

void Sandbox::handToNobody() const {
    chmod(scratch_.path().c_str(), 0755);
    // An earlier call made the volumes folder for this user; nobody makes its own.
    std::error_code ignored;
    fs::remove_all(runtime_ + "/corvana-volumes", ignored);
    for (const std::string& folder : {temporary_, runtime_}) {
        EXPECT_EQ(chown(folder.c_str(), testsupport::NobodyUid(), testsupport::NobodyGid()), 0) << folder;
    }
}

}  // namespace installtest
