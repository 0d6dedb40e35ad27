// What an installation leaves when it is cut short, and what it may touch of
// another's: the lease on its temporary items, the swap of the product folder,
// and the order of the records.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "Common/InstallApplicationLease.h"
#include "Common/InstallApplicationProductFolder.h"
#include "Common/SystemHelpers.h"
#include "platform/Paths.h"
#include "tests/install/InstallFixture.h"
#include "tests/support/HoldingChild.h"
#include "tests/support/TestSupport.h"

namespace installtest {
namespace {

// A child process that takes a lease in the temporary folder and makes its
// items, a file and a folder (and, given an image, an attached volume). Then it
// either dies by SIGKILL, as a killed installation does, or stays until told to
// end and ends its lease.
class LeaseHolder {
public:
    enum class Then { Die, Stay };

    LeaseHolder(const std::string& temporaryFolder, Then then, const std::optional<std::string>& image = {})
        : uuid_(GenerateUUID()),
          file_(platform::AppendPathComponent(temporaryFolder, "Arcive_" + uuid_ + ".dmg")),
          folder_(platform::AppendPathComponent(temporaryFolder, uuid_)),
          volume_(platform::AppendPathComponent(VolumesFolder().value_or("/nonexistent"), "Archive_" + uuid_)),
          child_([&] { return takeLease(temporaryFolder, image); }, [this] { lease_.reset(); }) {
        EXPECT_TRUE(child_.took()) << "the holder did not make its items";
        if (then == Then::Die) {
            child_.kill();
        }
    }

    // Tells a staying holder to end its lease, and waits for it.
    void endLease() { child_.release(); }

    const std::string& file() const { return file_; }
    const std::string& folder() const { return folder_; }
    const std::string& volume() const { return volume_; }

private:
    // In the child.
    bool takeLease(const std::string& temporaryFolder, const std::optional<std::string>& image) {
        std::optional<InstallationLease> taken = InstallationLease::Take(temporaryFolder, uuid_);
        if (!taken) {
            return false;
        }
        lease_.emplace(std::move(*taken));
        testsupport::WriteFile(lease_->note(LeasedItemKind::Item, file_), "copy");
        fs::create_directories(lease_->note(LeasedItemKind::Item, folder_) + "/inside");
        return !image || MountDiskImage(*image, lease_->note(LeasedItemKind::Volume, volume_));
    }

    std::string uuid_;
    std::string file_;
    std::string folder_;
    std::string volume_;
    std::optional<InstallationLease> lease_;  // the child's
    testsupport::HoldingChild child_;
};

class LeaseTest : public InstallTest {
protected:
    std::string temporary() const { return sandbox.temporaryFolder(); }
};

TEST_F(LeaseTest, TheNextInstallationRemovesWhatAKilledOneLeftAndKeepsWhatARunningOneUses) {
    const std::string volumeImage = image("volume");
    const LeaseHolder killed(temporary(), LeaseHolder::Then::Die, volumeImage);
    LeaseHolder running(temporary(), LeaseHolder::Then::Stay, volumeImage);
    ASSERT_TRUE(fs::exists(killed.volume() + "/install_settings.plist"));

    const InstallOutcome outcome = install(image("package"));

    EXPECT_EQ(outcome.result, InstallResult::Installed) << outcome.log;
    for (const std::string& item : {killed.file(), killed.folder(), killed.volume()}) {
        EXPECT_FALSE(fs::exists(item)) << item;
    }
    for (const std::string& item : {running.file(), running.folder() + "/inside", running.volume()}) {
        EXPECT_TRUE(fs::exists(item)) << item;
    }
    running.endLease();
    expectNoLeftovers();
}

// A lease names only its own items: a path whose name lacks the lease's uuid,
// and an entry cut short, are left alone.
TEST_F(LeaseTest, AnEndedLeaseRemovesOnlyItsOwnItems) {
    const std::string uuid = GenerateUUID();
    const std::string foreign = sandbox.scratch("foreign");
    const std::string own = platform::AppendPathComponent(temporary(), uuid);
    testsupport::WriteFile(foreign, "not the lease's");
    fs::create_directories(own + "/a/b");
    fs::permissions(own + "/a", fs::perms::owner_read | fs::perms::owner_exec);  // as a copy out of a volume
    const std::string notes = std::string("I") + foreign + '\0' + "I" + own + '\0' + "I" + foreign;
    testsupport::WriteFile(platform::AppendPathComponent(temporary(), "Install_" + uuid + ".lock"), notes, 0600);

    RemoveLeftoversOfEndedInstallations(temporary());

    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(own));
    expectNoLeftovers();
}

// The staged folder and the installed one change places: the earlier product
// is then at the staging path, an item of the lease, removed when it ends. (The
// staging folder is beside the product, so that they change places wherever
// the temporary folder is mounted.)
TEST_F(LeaseTest, ReplacingSwapsTheFoldersAndTheLeaseRemovesTheEarlierOne) {
    fs::create_directories(product());
    testsupport::WriteFile(product() + "/version", "earlier");
    {
        auto lease = InstallationLease::Take(temporary(), GenerateUUID());
        ASSERT_TRUE(lease.has_value());
        const std::string staging = lease->note(
            LeasedItemKind::Item,
            platform::AppendPathComponent(platform::DeletingLastPathComponent(product()), lease->uuid()));
        fs::create_directories(staging);
        testsupport::WriteFile(staging + "/version", "new");

        EXPECT_EQ(ReplaceProductFolder(staging, product(), *lease, [] {}), ProductFolderReplacement::Replaced);

        EXPECT_EQ(ReadFile(product() + "/version"), "new");
        EXPECT_EQ(ReadFile(staging + "/version"), "earlier");
    }
    EXPECT_EQ(ReadFile(product() + "/version"), "new");
    EXPECT_EQ(sandbox.leftovers(), std::vector<std::string>{});
}

// The install record lists what the installation puts in place: it is there
// before the product folder moves in, so that the uninstaller can remove
// whatever a kill leaves. The version record says that the version is
// installed: it comes last, so that a cut-short installation is not taken for
// a complete one.
TEST_F(LeaseTest, TheInstallRecordComesBeforeTheProductAndTheVersionRecordLast) {
    const std::string preferences = base / "Library/Preferences";
    fs::create_directories(vendor());
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, preferences.c_str(), IN_MOVED_TO), 0);
    ASSERT_GE(inotify_add_watch(watch, vendor().c_str(), IN_MOVED_TO), 0);

    ASSERT_EQ(install(image("package"), true).result, InstallResult::Installed);

    std::vector<std::string> placed;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            placed.emplace_back(event->len > 0 ? event->name : "");
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(placed, (std::vector<std::string>{"test.install.plist", "Product", "test.version.plist"}));
}

}  // namespace
}  // namespace installtest
