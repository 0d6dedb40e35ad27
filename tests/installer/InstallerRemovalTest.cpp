// The update over an installed product: the installer ends without waiting for
// the removal of the replaced product, which a process of its own finishes,
// and a removal killed on its way is finished by the next installation.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/installer/InstallerFixture.h"
#include "tests/support/HostilePropertyLists.h"

namespace installertest {
namespace {

namespace fs = std::filesystem;

// An installer bundle of its own whose disk-image tool waits before every
// detach until a gate file exists: the removal that ends an installation, which
// detaches the volume before it removes the replaced product, then waits there.
class InstallerRemoval : public InstallerFixture {
protected:
    void SetUp() override {
        InstallerFixture::SetUp();
        fs::copy(testsupport::DistDir() + "/SetupCorvana.app", workPath("SetupCorvana.app"),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string tool = workPath("SetupCorvana.app/Contents/Helpers/corvana-diskimage");
        fs::rename(tool, tool + ".real");
        const std::string waitForTheGate = "while [ ! -e '" + gate() + "' ]; do sleep 0.02; done";
        testsupport::WriteFile(tool, "#!/bin/sh\nif [ \"$1\" = detach ]; then " + waitForTheGate + "; fi\nexec '" +
                                         tool + ".real' \"$@\"\n");
        fs::permissions(tool, fs::perms::owner_all);
        for (const char* folder : {"tmp", "run"}) fs::create_directory(workPath(folder));
        fs::permissions(workPath("run"), fs::perms::owner_all, fs::perm_options::replace);
        installIntoHome();
    }

    std::string gate() const { return workPath("gate"); }
    std::string installer() const { return workPath("SetupCorvana.app/Contents/MacOS/SetupCorvana"); }

    // The gated installer's update over the installation in home(), to its end.
    void update() {
        // No readable version record: the same version installs again.
        testsupport::WriteFile(installed_.versionRecordPath, testsupport::DictionaryWithUtf16KeyHoldingNul());
        RunOptions options;
        options.autoAnswer = false;  // the started launcher's alerts wait: it stays up to be seen
        Environment environment = this->environment(options);
        environment["TMPDIR"] = workPath("tmp");
        environment["XDG_RUNTIME_DIR"] = workPath("run");
        ChildProcess update(installer(), {"-updater"}, environment, workPath("update-output.txt"));
        EXPECT_EQ(update.wait(30s), 0) << update.output();
        EXPECT_FALSE(stopInstalledLaunchers(10s).empty()) << "the installed launcher was not started";
    }

    // The processes that go on with the removal once this test's installer has
    // ended (other tests' installers run the same program, with their own
    // temporary folder).
    std::vector<pid_t> removals() const {
        const std::string ownTemporaryFolder = std::string("TMPDIR=") + workPath("tmp") + '\0';
        std::vector<pid_t> found;
        for (const pid_t pid : WaitForProcessesOf(installer(), 5s)) {
            const std::string process = "/proc/" + std::to_string(pid);
            if (testsupport::ReadFile(process + "/comm") == "corvana-cleanup\n" &&
                ('\0' + testsupport::ReadFile(process + "/environ")).find('\0' + ownTemporaryFolder) != std::string::npos) {
                found.push_back(pid);
            }
        }
        // A removal's own child, forked to run a tool and not yet on its way to
        // it, carries the same name: it is not another removal.
        const std::vector<pid_t> named = found;
        std::erase_if(found, [&](pid_t pid) { return std::ranges::find(named, ParentOf(pid)) != named.end(); });
        return found;
    }

    static pid_t ParentOf(pid_t pid) {
        const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) return 0;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        return parent;
    }

    std::vector<std::string> leftovers() const {
        return testsupport::TemporaryLeftovers(workPath("tmp"), workPath("run"));
    }

    // The new product whole in its place, and nothing else in the vendor folder.
    void expectTheProductInPlace() const {
        EXPECT_TRUE(fs::is_regular_file(installed_.launcherExecutable));
        EXPECT_TRUE(fs::is_directory(installed_.uninstallerPath));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installed_.vendorFolder)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{fs::path(installed_.productFolder).filename().string()});
    }

    const Installation installed_ = ExpectedInstallation(home());
};

TEST_F(InstallerRemoval, TheUpdateEndsBeforeTheReplacedProductIsRemovedAndTheRemovalFinishesAlone) {
    update();
    expectTheProductInPlace();
    EXPECT_EQ(removals().size(), 1u) << "no removal goes on after the installer";

    testsupport::WriteFile(gate(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    expectTheProductInPlace();
}

TEST_F(InstallerRemoval, ARemovalKilledOnItsWayIsFinishedByTheNextInstallation) {
    update();
    const std::vector<pid_t> running = removals();
    ASSERT_EQ(running.size(), 1u);
    KillProcesses(running);
    EXPECT_NE(leftovers(), std::vector<std::string>{}) << "the killed removal left nothing to finish";

    testsupport::WriteFile(gate(), "");
    update();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    expectTheProductInPlace();
}

}  // namespace
}  // namespace installertest
