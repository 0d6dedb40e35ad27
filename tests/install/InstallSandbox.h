#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace installtest {

// A base folder whose third path element is the user running the test, as the
// installation expects of a home folder: "/corvana-home-XXXXXX/root" for root,
// "$HOME/corvana-test-XXXXXX" for a user whose HOME is /home/<user>. It holds
// "Desktop" and "Library/Preferences". Removed with everything in it at the end.
class BaseFolder {
public:
    BaseFolder();
    // For another user (root only): "/corvana-home-XXXXXX/<user>", given to that
    // user, with the folder above it open to others.
    explicit BaseFolder(const std::string& user);
    ~BaseFolder();
    BaseFolder(const BaseFolder&) = delete;
    BaseFolder& operator=(const BaseFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    // Opens the folders above the base folder to other users (for a child that
    // runs as nobody).
    void openToOthers() const;

private:
    std::string top_;
    std::string path_;
};

// Private temporary and volumes folders for one case: TMPDIR and XDG_RUNTIME_DIR
// point into a fresh folder while the object lives, so that leftovers of the
// call under test can be seen. The main bundle is the built installer, whose
// helpers hold the disk-image tool.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string scratch(const std::string& name) const { return scratch_ / name; }
    const std::string& temporaryFolder() const { return temporary_; }
    // Every entry left in the temporary folder and the volumes folder, as
    // "tmp/<name>" and "volumes/<name>".
    std::vector<std::string> leftovers() const;
    // Hands the temporary and runtime folders to nobody and opens the scratch
    // folder for it, for a child that runs as nobody.
    void handToNobody() const;

private:
    testsupport::TemporaryFolder scratch_;
    std::string temporary_;
    std::string runtime_;
    std::optional<std::string> savedTemporary_;
    std::optional<std::string> savedRuntime_;
};

// The name of the user running the test.
std::string CurrentUserName();
// The owner's uid of the item at path (not following links).
uid_t OwnerOf(const std::string& path);

}  // namespace installtest
