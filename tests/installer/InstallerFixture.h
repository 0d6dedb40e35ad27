#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/installer/InstallerHarness.h"
#include "tests/support/TestSupport.h"

namespace installertest {

using namespace std::chrono_literals;

// Who runs the installer, as the user and group databases that it sees say.
// The superuser is an administrator whether the group lists it or not, so the
// installer runs as nobody where it must meet someone who is not one.
enum class Membership {
    Administrator,       // root, listed as a member of the administrators' group
    SuperuserNotListed,  // root, not in the group at all
    NotListed,           // nobody, not in the group at all
    PrimaryGroupOnly,    // nobody, whose primary group is the group, yet who is not listed
};

struct RunOptions {
    Membership membership = Membership::Administrator;
    bool autoAnswer = true;  // alerts answered at once with their first button
    std::string systemVersion = "10.6.8";
    std::optional<std::string> home;  // HOME; the fixture's home when not given
    std::string alertFolder;          // the fixture's alert folder when empty
};

using Buttons = std::vector<std::pair<int, std::string>>;
inline const Buttons kOkButton{{1, "OK"}};

struct RunResult {
    std::optional<int> exitStatus;
    std::vector<Alert> alerts;
    std::string output;
};

// Expects exactly this one alert, with the installer's name as its title.
void ExpectOneAlert(const std::vector<Alert>& alerts, int style, const std::string& message,
                    const Buttons& buttons = kOkButton);

// One test home, one alert folder and the user databases for each test. No lock
// file may be left behind by a test.
class InstallerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& home() const { return home_.path(); }
    std::string alertFolder() const { return work_ / "alerts"; }
    std::string workPath(const std::string& name) const { return work_ / name; }
    // A fresh, empty alert folder for another process.
    std::string newAlertFolder(const std::string& name) const;

    Environment environment(const RunOptions& options) const;
    std::unique_ptr<ChildProcess> startInstaller(const std::vector<std::string>& arguments,
                                                 const RunOptions& options = {});
    RunResult runInstaller(const std::vector<std::string>& arguments, const RunOptions& options = {});
    // Installs the launcher into home() with the installer in setup mode.
    void installIntoHome();
    // Kills every launcher that the installer started from home().
    std::vector<pid_t> stopInstalledLaunchers(std::chrono::milliseconds waitFor);

private:
    std::string writeUserDatabases(Membership membership) const;
    std::string writeSystemVersion(const std::string& version) const;

    testsupport::TemporaryFolder work_;
    TestHome home_;
    int outputCount_ = 0;
};

}  // namespace installertest
