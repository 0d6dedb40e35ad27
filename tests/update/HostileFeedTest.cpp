// The version check against a hostile feed on 127.0.0.1: a version file or
// manifest that never ends, that trickles, or that announces a huge length ends
// the check as a failed one within its time-out, having read no more than its
// limit; and the check against the signed release manifest: its keys, its
// serial, and the running launcher's own version.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "Corvana/Utility.h"
#include "tests/update/UpdateCheckerFixture.h"

namespace updatetest {
namespace {

using namespace std::chrono_literals;
using Result = VersionCheckResult;

// One hostile answer aimed at one of the two requests the check can make. The name becomes the
// last part of the gtest name through the generator below, so it must be unique in the suite and
// hold nothing but letters, digits and underscores.
struct HostileCase {
    const char* name;
    const char* kind;  // of "/hostile/<kind>/"
    bool signedFeed;   // the manifest is hostile, not the version file
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const HostileCase& testCase, std::ostream* out) { *out << testCase.name; }

class HostileFeedTest : public UpdateCheckerTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFeedTest, FailsWithinTheTimeOutHavingReadLittle) {
    const HostileCase& testCase = GetParam();
    const TestSigner signer;
    const std::string url = server_.url(std::string("/hostile/") + testCase.kind + "/feed");
    // The key decides which way the check goes: with "PackagePublicKey" set the manifest is
    // fetched, without it the version file. Only the setting under test is pointed at the hostile
    // address, so the failure has to come from that request.
    if (testCase.signedFeed) {
        sandbox_.setSetting("PackagePublicKey", signer.publicKey());
        sandbox_.setSetting("ReleaseManifest", url);
    } else {
        sandbox_.setSetting("VersionFile", url);
    }
    checker_.setTimeout(1.0);

    // A steady clock, so that an adjustment of the wall clock during the check cannot bend the
    // measured time. The time-out is 1 second and the limit below is 3, which leaves 2 seconds for
    // a slow machine while an answer without an end still fails the test.
    const auto start = std::chrono::steady_clock::now();
    const Checked checked = check();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(checked.result, Result::Failed) << checked.log;
    EXPECT_LT(elapsed, 3s) << "the check must end within its time-out";
    // A manifest failure must name the refused address. For the version file any error line will
    // do, because the three kinds of answer need not fail for the same reason.
    if (testCase.signedFeed) {
        EXPECT_TRUE(Contains(checked.log, ManifestRefusedLine(url))) << checked.log;
    } else {
        EXPECT_TRUE(Contains(checked.log, "] error ")) << checked.log;
    }
    // This line reports the version the server gave. If it appeared, a part of the unfinished
    // answer would have been taken for a version.
    EXPECT_FALSE(Contains(checked.log, "UpdaterVersion - Server:")) << checked.log;
    // What the server sent past the limit stays in the socket's buffers: far
    // less than the endless answer would have made of the launcher's memory.
    EXPECT_LT(hostileBytesSent_.load(), 16u * 1024 * 1024);
}

// The three kinds of answer are each used twice, once as the version file and once as the
// manifest. A case then reads
// Answers/HostileFeedTest.FailsWithinTheTimeOutHavingReadLittle/EndlessManifest.
INSTANTIATE_TEST_SUITE_P(Answers, HostileFeedTest,
                         testing::Values(HostileCase{"EndlessVersionFile", "endless", false},
                                         HostileCase{"TrickledVersionFile", "trickle", false},
                                         HostileCase{"HugeLengthVersionFile", "huge", false},
                                         HostileCase{"EndlessManifest", "endless", true},
                                         HostileCase{"TrickledManifest", "trickle", true},
                                         HostileCase{"HugeLengthManifest", "huge", true}),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST_F(UpdateCheckerTest, VersionFileLongerThanItsLimitIsAFailedCheck) {
    // One byte over the limit, 4096 + 1 = 4097, which is the smallest answer that must be refused.
    // It is made of digits, and the expected message names the length as the reason.
    serveVersion(200, std::string(UpdateChecker::kLongestVersionFile + 1, '1'));
    const Checked checked = check();
    EXPECT_EQ(checked.result, Result::Failed);
    EXPECT_TRUE(Contains(checked.log, "] error The answer is longer than 4096 bytes")) << checked.log;
    // The same checker is used again, so this also shows that a refused answer leaves nothing
    // behind that spoils the next check.
    serveVersion(200, "1.0.0.2");
    EXPECT_EQ(check().result, Result::UpdateAvailable) << "a short one after it is read as ever";
}

// The updater's entry in a manifest signed by these signers, with that version.
std::string ManifestAnnouncing(const std::string& version, const std::vector<const TestSigner*>& signers,
                               std::uint64_t serial = 1) {
    // The first signer signs the file's entry, while all of them sign the manifest around it; the
    // list must therefore not be empty.
    const TestSigner& entrySigner = *signers.front();
    return SignedManifest({entrySigner.entry(platform::ReleaseRole::Updater, "CorvanaUpdater_" + version + ".dmg",
                                             version, "the updater image")},
                          signers, serial);
}

class SignedVersionCheckTest : public UpdateCheckerTest {
protected:
    void serveManifest(const std::string& manifest) {
        // The server answers requests on a thread of its own, so the manifest is replaced under
        // the mutex that also guards the recorded user agents.
        std::lock_guard lock(mutex_);
        signedUpdater_.manifest = manifest;
    }
    TestSigner signer_;
};

TEST_F(SignedVersionCheckTest, TheManifestsVersionIsComparedAndTheVersionFileIsNotAsked) {
    sandbox_.setSetting("PackagePublicKey", signer_.publicKey());
    serveVersion(200, "9.9.9.9");
    // Serial 7 differs from the default of 1, so the serial found afterwards can only come from
    // this manifest.
    serveManifest(ManifestAnnouncing("1.0.0.2", {&signer_}, 7));
    sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));

    const Checked checked = check();

    EXPECT_EQ(checked.result, Result::UpdateAvailable) << checked.log;
    EXPECT_EQ(checker_.version(), "1.0.0.2");
    EXPECT_TRUE(Contains(checked.log, "UpdaterVersion - Server:1.0.0.2\n")) << checked.log;
    EXPECT_EQ(sandbox_.acceptedSerial(), 7u) << "the serial is noted for this user";
    // Locked only once check() has returned, since the server may need the mutex while it answers.
    // An empty versionUserAgent_ means that no request for the version file came in.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(versionUserAgent_, "") << "the version file was asked for";
    EXPECT_EQ(manifestUserAgent_, Utility::userAgent().value_or(""));
}

TEST_F(SignedVersionCheckTest, AnOlderSignedUpdaterIsNeverOfferedEvenWithoutARecord) {
    sandbox_.setSetting("PackagePublicKey", signer_.publicKey());
    for (const char* version : {"0.9.0.0", "1.0.0.0"}) {
        SCOPED_TRACE(version);
        serveManifest(ManifestAnnouncing(version, {&signer_}, 3));
        // With the record removed, the running launcher's own version is what is left to compare
        // with, as the "Running:" line confirms.
        sandbox_.writeVersionRecord(std::nullopt);
        const Checked checked = check();
        EXPECT_EQ(checked.result, Result::UpToDate) << checked.log;
        EXPECT_TRUE(Contains(checked.log, "UpdaterVersion - Running:1.0.0.0\n")) << checked.log;
    }
}

// A rotation: launchers built with the old and the new key accept a release
// signed by either (and one with a signature of each); a key they do not know
// is refused.
TEST_F(SignedVersionCheckTest, EitherOfSeveralKeysIsAccepted) {
    const TestSigner next;
    const TestSigner stranger;
    // The setting holds several keys, one to a line.
    sandbox_.setSetting("PackagePublicKey", signer_.publicKey() + "\n" + next.publicKey());
    sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));
    struct Case {
        const char* name;
        std::vector<const TestSigner*> signers;
        Result expected;
    };
    // In "both keys" the unknown signer comes first, so it also signs the updater's entry. The
    // check still succeeds: one known signature on the manifest is enough, an unknown one beside
    // it does no harm, and the entry's own signature is not what the version check rests on.
    for (const Case& testCase : {Case{"old key", {&signer_}, Result::UpdateAvailable},
                                 Case{"new key", {&next}, Result::UpdateAvailable},
                                 Case{"both keys", {&stranger, &next}, Result::UpdateAvailable},
                                 Case{"another key", {&stranger}, Result::Failed}}) {
        SCOPED_TRACE(testCase.name);
        serveManifest(ManifestAnnouncing("1.0.0.2", testCase.signers));
        const Checked checked = check();
        EXPECT_EQ(checked.result, testCase.expected) << checked.log;
    }
}

TEST_F(SignedVersionCheckTest, EmptyOrDamagedKeysAreAConfigurationErrorAndNothingIsAsked) {
    // A setting that is there but holds no usable key must not count as a missing one, because
    // without the setting the launcher falls back to the unsigned version file.
    for (const std::string& setting : {std::string(""), std::string(" \n"), std::string("not a key")}) {
        SCOPED_TRACE(setting);
        sandbox_.setSetting("PackagePublicKey", setting);
        // The manifest served is a good one, so the failure can only come from the key.
        serveManifest(ManifestAnnouncing("1.0.0.2", {&signer_}));
        const Checked checked = check();
        EXPECT_EQ(checked.result, Result::Failed) << checked.log;
        EXPECT_TRUE(Contains(checked.log, "] error the setting \"PackagePublicKey\" ")) << checked.log;
    }
    // Counted over all three rounds: the keys are judged before any request goes out.
    EXPECT_EQ(manifestRequests(), 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(versionUserAgent_, "");
}

TEST_F(SignedVersionCheckTest, AFeedThatKeepsAnnouncingTheInstalledVersionExpires) {
    sandbox_.setSetting("PackagePublicKey", signer_.publicKey());
    sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));
    serveManifest(SignedManifest(
        {signer_.entry(platform::ReleaseRole::Updater, "CorvanaUpdater_1.0.0.1.dmg", "1.0.0.1", "image")}, {&signer_},
        1, std::time(nullptr) - 1));
    const Checked checked = check();
    EXPECT_EQ(checked.result, Result::Failed);
    EXPECT_TRUE(Contains(checked.log, ManifestRefusedLine(server_.url("/CorvanaManifest.plist")) + "it expired on "))
        << checked.log;
}

}  // namespace
}  // namespace updatetest
