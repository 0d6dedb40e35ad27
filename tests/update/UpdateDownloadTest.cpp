// The updater download on the main thread's loop, against a server on 127.0.0.1
// and updater images made by the disk-image tool: how each download ends, and
// that it ends in exactly one report.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Corvana/Utility.h"
#include "tests/update/UpdateCheckerFixture.h"

namespace updatetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kServerVersion = "1.0.0.2";

// The installer's stand-in: tells how it was started, in a file next to itself.
constexpr const char* kInstallerScript =
    "#!/bin/sh\n"
    "{ echo \"$#\"; for argument in \"$@\"; do echo \"$argument\"; done; } > \"$0.part\"\n"
    "mv \"$0.part\" \"$0.arguments\"\n";

// Adds to the server fixture the making of updater images and one full run of check, download and
// main loop. The suites below differ in what they arrange before that run and what they expect
// after it.
class UpdateDownloadTest : public UpdateCheckerTest {
protected:
    // The numeric value goes into the scratch folder's name, so Runnable is built in updater-0 and
    // Missing in updater-2, and the contents of two kinds do not mix within one sandbox.
    enum class Installer { Runnable, NotExecutable, Missing };

    // The bytes of an updater image: with a SetupCorvana.app whose program is the
    // script above (executable or not), or with no installer at all.
    std::string updaterImage(Installer installer) const {
        const std::string folder = sandbox_.scratch("updater-" + std::to_string(static_cast<int>(installer)));
        fs::create_directories(folder);
        if (installer == Installer::Missing) {
            testsupport::WriteFile(folder + "/ReadMe.txt", "no installer here");
        } else {
            // The launch path inside the bundle has to match what the tests look for later: the
            // script writes its arguments file next to this program, in the copied bundle.
            const std::string program = folder + "/SetupCorvana.app/Contents/MacOS/SetupCorvana";
            fs::create_directories(fs::path(program).parent_path());
            // Both variants hold the same bytes and differ in the mode alone. With 0644 the bundle
            // can still be found and copied, so the failure comes at the start of the program.
            testsupport::WriteFile(program, kInstallerScript, installer == Installer::Runnable ? 0755 : 0644);
        }
        // The image is written beside the folder, not in it, so it does not become part of its own
        // contents.
        sandbox_.makeImage(folder, folder + ".dmg");
        return testsupport::ReadFile(folder + ".dmg");
    }

    // As the launcher does after "Yes": the check finds 1.0.0.2 over 1.0.0.1, then
    // the download starts and the main loop serves it to its end. Answers the log
    // of the download.
    std::string downloadUpdate() {
        serveVersion(200, kServerVersion);
        sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));
        // The check comes first because it gives the download its version. It is an EXPECT since
        // an ASSERT cannot be used in a function that returns a value; the run goes on after a
        // failure here.
        EXPECT_EQ(checker_.versionCheck(), VersionCheckResult::UpdateAvailable);
        // Capture starts after the check, so the returned log holds the download's lines alone.
        // Tests that count a line or require its absence depend on this.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(checker_.downloadStart());
        // Even a failure known at once, such as an absent "Updater" setting, has to be delivered
        // from the loop and not from inside downloadStart.
        EXPECT_TRUE(delegate_.reports.empty()) << "a report before downloadStart returned";
        // The transfer makes its progress on this thread's loop, so the outcome exists only after
        // this call returns. Delegate reports and the result code are to be read after it.
        RunMainLoopUntilIdle();
        return testing::internal::GetCapturedStderr();
    }

    std::string installerCopy() const { return sandbox_.temporaryFolder() + "/Corvana/SetupCorvana.app"; }

    // The downloaded image and its folder have gone; nothing is attached, and at
    // most the installer's working folder is left.
    void expectNothingLeftBehind() const {
        // An empty dlFile means that no path was recorded, and then there is no image to look for.
        // Otherwise both the image and the folder around it must be gone, though dlFile still
        // names the old path.
        if (checker_.dlFile()) {
            EXPECT_FALSE(fs::exists(*checker_.dlFile())) << *checker_.dlFile();
            EXPECT_FALSE(fs::exists(fs::path(*checker_.dlFile()).parent_path()));
        }
        // An empty list passes too. Tests that know whether the working folder must exist compare
        // leftovers() exactly.
        for (const std::string& item : sandbox_.leftovers()) {
            EXPECT_EQ(item, "tmp/Corvana");
        }
    }
};

// One value for each way the download is made to fail. A new value needs a branch in arrange() and
// a row in the table of cases.
enum class Arrangement {
    NotFound,
    ServerError,
    ClosedPort,
    StalledTransfer,
    DamagedImage,
    TruncatedImage,
    ImageWithoutInstaller,
    NoUpdaterSetting,
    EmptyUpdaterSetting,
    TemporaryFolderMissing,
};

// What one arrangement must lead to. The code is the one resultRemoteSupport() gives, and each
// logged text must occur somewhere in the log; other lines are allowed. The last field says
// whether the image route is asked, so it is false for the stalled case, which a different route
// answers.
struct FailureCase {
    const char* name;
    Arrangement arrangement;
    UpdateReport report;
    int code;
    std::vector<std::string> logged;
    bool asksTheServer;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const FailureCase& testCase, std::ostream* out) { *out << testCase.name; }

class UpdateDownloadFailureTest : public UpdateDownloadTest, public testing::WithParamInterface<FailureCase> {
protected:
    // Must run before downloadUpdate(). It starts from the working settings that SetUp wrote and
    // spoils one thing.
    void arrange(Arrangement arrangement) {
        switch (arrangement) {
            case Arrangement::NotFound: serveUpdater(404, "not here"); break;
            case Arrangement::ServerError: serveUpdater(500, "broken"); break;
            case Arrangement::ClosedPort:
                // The placeholder stays in the address so that the refused connection is the one
                // difference from a good setting.
                sandbox_.setSetting("Updater", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) +
                                                   "/CorvanaUpdater_%@.dmg");
                break;
            case Arrangement::StalledTransfer:
                sandbox_.setSetting("Updater", server_.url("/stalled/CorvanaUpdater_%@.dmg"));
                // The server sends headers for 4 bytes and then holds the body back for up to 20
                // seconds. The short timeout makes the checker give up first, which keeps the test
                // quick.
                checker_.setTimeout(0.4);
                break;
            // The body arrives whole with status 200, so the download itself succeeds. That is why
            // this case expects the finished line and then the mount line.
            case Arrangement::DamagedImage: serveUpdater(200, testsupport::PatternBody(64 * 1024)); break;
            // Half of a real image, sent as a complete response: the announced length is that of
            // the shortened body. The transfer cannot notice the loss, and it shows when the image
            // is mounted.
            case Arrangement::TruncatedImage: {
                const std::string image = updaterImage(Installer::Runnable);
                serveUpdater(200, image.substr(0, image.size() / 2));
                break;
            }
            // This image is well formed, yet the missing installer is expected to give the same
            // code 6 and the same line as an image that cannot be mounted.
            case Arrangement::ImageWithoutInstaller: serveUpdater(200, updaterImage(Installer::Missing)); break;
            // An absent setting and an empty one are separate cases with the same expectation:
            // code 3 and no request to the server.
            case Arrangement::NoUpdaterSetting: sandbox_.setSetting("Updater", std::nullopt); break;
            case Arrangement::EmptyUpdaterSetting: sandbox_.setSetting("Updater", ""); break;
            case Arrangement::TemporaryFolderMissing:
                // The image is built before TMPDIR changes, so its making does not depend on the
                // missing folder. The server is still asked in this case; the failure lies in
                // having nowhere to put the answer.
                serveUpdater(200, updaterImage(Installer::Runnable));
                missingTemporary_ =
                    std::make_unique<testsupport::ScopedEnvironment>("TMPDIR", sandbox_.scratch("missing").c_str());
                break;
        }
    }

    // A member, because the changed TMPDIR must outlast arrange() and hold during the download. As
    // a member of the derived class it is destroyed before the sandbox.
    std::unique_ptr<testsupport::ScopedEnvironment> missingTemporary_;
};

TEST_P(UpdateDownloadFailureTest, EndsInOneReportAndStartsNothing) {
    const FailureCase& testCase = GetParam();
    arrange(testCase.arrangement);

    const std::string log = downloadUpdate();

    // Comparing the whole list checks the number of reports together with their kind: a second
    // report fails the test as surely as a wrong one.
    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{testCase.report});
    EXPECT_EQ(checker_.resultRemoteSupport(), testCase.code);
    EXPECT_TRUE(Contains(log, "ダウンロードを開始します")) << log;
    for (const std::string& line : testCase.logged) {
        EXPECT_TRUE(Contains(log, line)) << "missing \"" << line << "\" in\n" << log;
    }
    // The exact list also rules out a retry, since a repeated request would add a second entry.
    EXPECT_EQ(updaterRequests(),
              testCase.asksTheServer ? std::vector<std::string>{kServerVersion} : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(installerCopy()));
    expectNothingLeftBehind();
}

// The result codes choose these lines: 2 gives the first, 6 the mount line, and 7 or a code
// without a line of its own the unknown-error line. The finished line belongs to the transfer and
// can come before a failure.
const char* const kNotFoundLine = "アップデーターのダウンロード元URLが存在しませんでした。";
const char* const kUnknownLine = "不明なエラーによりアップデーターが失敗しました。";
const char* const kMountLine = "アップデーターのマウントに失敗しました。";
const char* const kFinishedLine = "ダウンロードが完了しました";

// The name of each case becomes the end of the test's name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateDownloadFailureTest,
    testing::Values(
        FailureCase{"NotFound", Arrangement::NotFound, UpdateReport::DownloadFailed, 2, {kNotFoundLine}, true},
        FailureCase{"ServerError", Arrangement::ServerError, UpdateReport::DownloadFailed, 7, {kUnknownLine}, true},
        FailureCase{
            "ClosedPort", Arrangement::ClosedPort, UpdateReport::DownloadFailed, 3, {"] 7:", "error:7\n"}, false},
        FailureCase{"StalledTransfer",
                    Arrangement::StalledTransfer,
                    UpdateReport::DownloadFailed,
                    3,
                    {"] 28:", "error:28\n"},
                    false},
        FailureCase{"DamagedImage",
                    Arrangement::DamagedImage,
                    UpdateReport::PreparationFailed,
                    6,
                    {kFinishedLine, kMountLine},
                    true},
        FailureCase{"TruncatedImage",
                    Arrangement::TruncatedImage,
                    UpdateReport::PreparationFailed,
                    6,
                    {kFinishedLine, kMountLine},
                    true},
        FailureCase{"ImageWithoutInstaller",
                    Arrangement::ImageWithoutInstaller,
                    UpdateReport::PreparationFailed,
                    6,
                    {kFinishedLine, kMountLine},
                    true},
        FailureCase{"NoUpdaterSetting", Arrangement::NoUpdaterSetting, UpdateReport::DownloadFailed, 3, {}, false},
        FailureCase{
            "EmptyUpdaterSetting", Arrangement::EmptyUpdaterSetting, UpdateReport::DownloadFailed, 3, {}, false},
        FailureCase{
            "TemporaryFolderMissing", Arrangement::TemporaryFolderMissing, UpdateReport::DownloadFailed, 3, {}, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(UpdateDownloadTest, TemplateWithoutPlaceholderNamesOneFixedAddress) {
    sandbox_.setSetting("Updater", server_.url("/CorvanaUpdater_fixed.dmg"));
    serveUpdater(404, "");
    downloadUpdate();
    EXPECT_EQ(updaterRequests(), std::vector<std::string>{"fixed"});
    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::DownloadFailed});
}

// The first transfer hangs on the stalled route and the second gets a 404. One report with code 2
// shows that the outcome is the second one's and that the replaced transfer ended silently; a
// report from it would make the list longer.
TEST_F(UpdateDownloadTest, SecondDownloadTakesThePlaceOfOneUnderWay) {
    sandbox_.setSetting("Updater", server_.url("/stalled/CorvanaUpdater_%@.dmg"));
    serveVersion(200, kServerVersion);
    ASSERT_EQ(checker_.versionCheck(), VersionCheckResult::UpdateAvailable);
    ASSERT_TRUE(checker_.downloadStart());
    sandbox_.setSetting("Updater", server_.url("/CorvanaUpdater_%@.dmg"));
    serveUpdater(404, "");
    ASSERT_TRUE(checker_.downloadStart());
    RunMainLoopUntilIdle();
    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::DownloadFailed});
    EXPECT_EQ(checker_.resultRemoteSupport(), 2);
    expectNothingLeftBehind();
}

// Uses a checker of its own, since the fixture's cannot be destroyed in mid-test. The delegate is
// declared first and so outlives the checker that refers to it, and it can still be asked what it
// heard.
TEST_F(UpdateDownloadTest, CheckerThatGoesDuringATransferHearsNothingMore) {
    sandbox_.setSetting("Updater", server_.url("/stalled/CorvanaUpdater_%@.dmg"));
    RecordingDelegate delegate;
    auto checker = std::make_unique<UpdateChecker>(delegate);
    checker->downloadStart();
    std::this_thread::sleep_for(100ms);  // the response is waiting on the loop by now
    checker.reset();
    // Running the loop after the checker is gone gives any callback left behind the chance to
    // fire, which the empty list would then reveal.
    RunMainLoopUntilIdle();
    EXPECT_TRUE(delegate.reports.empty());
}

// The failed start leaves its report to the loop. Destroying the checker before the loop runs must
// cancel that report, or it would reach an object that no longer exists.
TEST_F(UpdateDownloadTest, CheckerThatGoesBeforeAFailedStartIsReportedHearsNothing) {
    sandbox_.setSetting("Updater", std::nullopt);
    RecordingDelegate delegate;
    auto checker = std::make_unique<UpdateChecker>(delegate);
    checker->downloadStart();
    checker.reset();
    RunMainLoopUntilIdle();
    EXPECT_TRUE(delegate.reports.empty());
}

// The successful update starts a process: see UpdateHandOffTest.
class UpdateHandOffTest : public UpdateDownloadTest {};

TEST_F(UpdateHandOffTest, GoodImageStartsTheInstallerCopyInUpdateMode) {
    serveUpdater(200, updaterImage(Installer::Runnable));

    const std::string log = downloadUpdate();

    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::InstallerStarted});
    EXPECT_EQ(checker_.resultRemoteSupport(), 1);
    EXPECT_TRUE(Contains(log, "ダウンロードを開始します")) << log;
    EXPECT_TRUE(Contains(log, kFinishedLine)) << log;
    // A successful run must be free of the failure lines as well as have the right code.
    for (const char* line : {kNotFoundLine, kUnknownLine, kMountLine}) {
        EXPECT_FALSE(Contains(log, line)) << log;
    }
    EXPECT_EQ(updaterRequests(), std::vector<std::string>{kServerVersion});
    {
        // The server's thread writes this string under the same mutex. The block ends the lock
        // early because updaterRequests() and its like take the mutex themselves, and locking it
        // twice on one thread is not allowed.
        std::lock_guard lock(mutex_);
        EXPECT_EQ(updaterUserAgent_, Utility::userAgent().value_or("(none)"));
    }
    ASSERT_TRUE(checker_.dlFile());
    const fs::path downloaded = *checker_.dlFile();
    EXPECT_EQ(downloaded.filename(), "CorvanaUpdater_1.0.0.2.dmg");
    // Two levels up from the image is the temporary folder: the image lies in a folder of its own,
    // with a name of 36 characters, which can be removed without touching anything else.
    EXPECT_EQ(downloaded.parent_path().parent_path(), fs::path(sandbox_.temporaryFolder()));
    EXPECT_EQ(downloaded.parent_path().filename().string().size(), 36u) << downloaded;

    const std::string arguments = installerCopy() + "/Contents/MacOS/SetupCorvana.arguments";
    // The installer is a separate process, so its file is awaited for at most 100 times 100 ms,
    // about 10 seconds. The script renames a finished file to this name, so once the file exists
    // it is complete.
    for (int waited = 0; waited < 100 && !fs::exists(arguments); ++waited) std::this_thread::sleep_for(100ms);
    // The first line is the number of arguments and the rest are the arguments, so this means
    // exactly one, "-updater".
    EXPECT_EQ(testsupport::ReadFile(arguments), "1\n-updater\n");
    expectNothingLeftBehind();
    // Stricter than the call above: after a successful start the working folder must be there, as
    // the running installer lives in it.
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{"tmp/Corvana"});
}

// The image mounts and the installer is copied before the start fails, hence code 7 with the
// unknown-error line and not the mount failure's code 6.
TEST_F(UpdateHandOffTest, InstallerThatCannotBeStartedIsAPreparationFailure) {
    serveUpdater(200, updaterImage(Installer::NotExecutable));

    const std::string log = downloadUpdate();

    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::PreparationFailed});
    EXPECT_EQ(checker_.resultRemoteSupport(), 7);
    EXPECT_TRUE(Contains(log, kUnknownLine)) << log;
    EXPECT_TRUE(fs::exists(installerCopy())) << "the copy stays in the working folder";
    // Gives a script that was started after all the time to write its file; without the pause the
    // next check could pass too early.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(installerCopy() + "/Contents/MacOS/SetupCorvana.arguments"));
    expectNothingLeftBehind();
}

// Counts matches that do not overlap, as each search resumes after the last match: "aa" in "aaaa"
// is found at 0 and 2, which gives 2. The part must not be empty, since the search would then stay
// at one position for ever.
int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The line for code 5, which a failed signature check gives.
const char* const kInvalidImageLine = "アップデーターのディスクイメージの内容が不正です。";
const char* const kNotVerified = "was not verified";

// The updater as the feed's release manifest lists it, with a signed file of the
// other role (a client package) beside it.
FeedFile Updater(const std::string& image, const std::string& otherRolesImage) {
    // The name has to be the one the download address ends in, with the version filled in, for the
    // entry to match the image that the server sends.
    return {platform::ReleaseRole::Updater, std::string("CorvanaUpdater_") + kServerVersion + ".dmg", kServerVersion,
            image, otherRolesImage};
}

TEST_F(UpdateHandOffTest, WellSignedImageStartsTheInstallerCopy) {
    const TestSigner signer;
    const std::string image = updaterImage(Installer::Runnable);
    // Must precede the check inside downloadUpdate(), which already reads the key and the
    // manifest.
    serveSigned(WellSigned(Updater(image, "a client package"), signer), signer);

    const std::string log = downloadUpdate();

    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::InstallerStarted});
    EXPECT_EQ(checker_.resultRemoteSupport(), 1);
    EXPECT_FALSE(Contains(log, "The signature check")) << log;
    EXPECT_FALSE(Contains(log, kNotVerified)) << log;
    // One request for the whole run: the check fetches the manifest and the download reuses it.
    EXPECT_EQ(manifestRequests(), 1) << "the manifest of the check serves the download too";
    const std::string arguments = installerCopy() + "/Contents/MacOS/SetupCorvana.arguments";
    for (int waited = 0; waited < 100 && !fs::exists(arguments); ++waited) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(testsupport::ReadFile(arguments), "1\n-updater\n");
    expectNothingLeftBehind();
}

// Each way a signed image or its entry goes wrong: an invalid image (code 5) and
// a preparation failure, with one line that names the file and the reason; the
// image is never attached and goes, and no installer is copied or started.
class SignedUpdateFailureTest : public UpdateDownloadTest, public testing::WithParamInterface<SignatureFaultCase> {};

TEST_P(SignedUpdateFailureTest, IsAnInvalidImageThatStartsNothing) {
    const TestSigner signer;
    const std::string image = updaterImage(Installer::Runnable);
    // The fault is in the image or its entry, not in the manifest as a whole. The check in
    // downloadUpdate() is therefore still expected to offer the update, and the failure comes
    // after the download.
    const SignedAnswer answer = Spoilt(GetParam().fault, Updater(image, "a client package"), signer);
    serveSigned(answer, signer);

    const std::string log = downloadUpdate();

    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::PreparationFailed});
    EXPECT_EQ(checker_.resultRemoteSupport(), 5);
    EXPECT_TRUE(Contains(log, kInvalidImageLine)) << log;
    EXPECT_EQ(Occurrences(log, SignatureFailureLine(server_.url("/CorvanaUpdater_1.0.0.2.dmg"))), 1) << log;
    // The absent mount line shows that the image was turned down before any attempt to attach it.
    EXPECT_FALSE(Contains(log, kMountLine)) << log;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(installerCopy()));
    expectNothingLeftBehind();
    // Unlike the start failure above, not even the installer's working folder may exist here.
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, SignedUpdateFailureTest, testing::ValuesIn(FileSignatureFaults()),
                         [](const testing::TestParamInfo<SignatureFaultCase>& info) { return NameOf(info.param); });

// A manifest that is refused ends the check as a failed one, with one line that
// names it and the reason: no offer, no download, and the highest serial this
// user accepted stays what it was.
class RefusedManifestTest : public UpdateDownloadTest, public testing::WithParamInterface<SignatureFaultCase> {};

TEST_P(RefusedManifestTest, IsAFailedCheckThatDownloadsNothing) {
    const TestSigner signer;
    const SignedAnswer answer = Spoilt(GetParam().fault, Updater(updaterImage(Installer::Runnable), "client"), signer);
    serveSigned(answer, signer);
    // The version file and the record would together offer an update. A failed check therefore
    // shows that the refused manifest was not passed over in favour of the version file.
    serveVersion(200, kServerVersion);
    sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));

    const auto start = std::chrono::steady_clock::now();
    // Calls check() and not downloadUpdate(), which expects an offer and would start a download.
    const Checked checked = check();

    EXPECT_EQ(checked.result, VersionCheckResult::Failed) << checked.log;
    // Bounds the time as well as the result, so a manifest that keeps the checker waiting must be
    // given up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(Occurrences(checked.log, ManifestRefusedLine(server_.url("/CorvanaManifest.plist"))), 1) << checked.log;
    EXPECT_FALSE(Contains(checked.log, "UpdaterVersion - Server:")) << "the version file is not asked instead";
    EXPECT_LT(answer.manifestBytesSent->load(), kHugeManifestBytes) << "the manifest was read to its end";
    // Both sides are optional: where the answer sets no serial, none may have been written by the
    // refused check.
    EXPECT_EQ(sandbox_.acceptedSerial(), answer.acceptedSerial);
    EXPECT_TRUE(updaterRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedManifestTest, testing::ValuesIn(ManifestSignatureFaults()),
                         [](const testing::TestParamInfo<SignatureFaultCase>& info) { return NameOf(info.param); });

TEST_F(UpdateDownloadTest, WithoutAKeyTheImageIsUsedUnverifiedAndThatIsLoggedOnce) {
    // An image without an installer lets the run reach the mounting step with code 6, past the
    // point of verification, without starting a process.
    serveUpdater(200, updaterImage(Installer::Missing));

    const std::string log = downloadUpdate();

    EXPECT_EQ(Occurrences(log, kNotVerified), 1) << log;
    EXPECT_TRUE(Contains(log, server_.url("/CorvanaUpdater_1.0.0.2.dmg") + " " + kNotVerified +
                                  ": the setting \"PackagePublicKey\" is absent"))
        << log;
    EXPECT_EQ(checker_.resultRemoteSupport(), 6) << "the image was attached as before";
    EXPECT_EQ(delegate_.reports, std::vector<UpdateReport>{UpdateReport::PreparationFailed});
}

// The first three fields are passed to resultDownload and the last is the text it must log,
// without the line break that the test adds.
struct CodeCase {
    int code;
    long errorCode;
    std::optional<std::string> description;
    std::optional<std::string> logged;  // nothing: no log line at all
};

void PrintTo(const CodeCase& testCase, std::ostream* out) {
    *out << "code " << testCase.code << ", error " << testCase.errorCode << ", "
         << (testCase.description ? "with" : "without") << " description";
}

class ResultDownloadTest : public UpdateCheckerTest, public testing::WithParamInterface<CodeCase> {};

// Calls resultDownload directly, with no server, transfer or loop, so the log holds what this one
// call writes.
TEST_P(ResultDownloadTest, RecordsTheCodeAndLogsItsLine) {
    const CodeCase& testCase = GetParam();
    testing::internal::CaptureStderr();
    checker_.resultDownload(testCase.code, testCase.errorCode, testCase.description);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(checker_.resultRemoteSupport(), testCase.code);
    if (testCase.logged) {
        EXPECT_TRUE(Contains(log, *testCase.logged + "\n")) << log;
    } else {
        // A silent case must leave the log entirely empty, not merely lack a certain line.
        EXPECT_EQ(log, "");
    }
    // Recording a code is separate from reporting: the delegate hears nothing from this call.
    EXPECT_TRUE(delegate_.reports.empty());
}

// Codes 0, 1 and 3 log the error and its description when the error is not zero and a description
// is given: 3 with error 7 and a text logs both, while either one alone logs nothing. Codes 2 and
// 4 to 7 have a fixed line. The unknown codes 8 and -1 give the unknown-error line, and -1 does so
// even with an error and a reason.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultDownloadTest,
    testing::Values(CodeCase{0, 0, std::nullopt, std::nullopt}, CodeCase{0, 5, "reason", "error:5\nreason"},
                    CodeCase{1, 0, std::nullopt, std::nullopt}, CodeCase{1, 5, "reason", "error:5\nreason"},
                    CodeCase{2, 0, std::nullopt, kNotFoundLine}, CodeCase{3, 0, std::nullopt, std::nullopt},
                    CodeCase{3, 0, "reason", std::nullopt}, CodeCase{3, 7, std::nullopt, std::nullopt},
                    CodeCase{3, 7, "Couldn't connect", "error:7\nCouldn't connect"},
                    CodeCase{4, 0, std::nullopt, "アップデーターのディスクイメージが見つかりませんでした。"},
                    CodeCase{5, 0, std::nullopt, "アップデーターのディスクイメージの内容が不正です。"},
                    CodeCase{6, 0, std::nullopt, kMountLine}, CodeCase{7, 0, std::nullopt, kUnknownLine},
                    CodeCase{8, 0, std::nullopt, kUnknownLine}, CodeCase{-1, 3, "reason", kUnknownLine}),
    [](const testing::TestParamInfo<CodeCase>& info) {
        const CodeCase& testCase = info.param;
        // A minus sign is not allowed in a test name, so it is written as a word: code -1 with
        // error 3 and a text becomes CodeMinus1Error3WithText. The suffix keeps apart cases that
        // differ only in having a description, such as the two with code 3 and error 7.
        return "Code" + std::string(testCase.code < 0 ? "Minus" : "") + std::to_string(std::abs(testCase.code)) +
               "Error" + std::to_string(testCase.errorCode) + (testCase.description ? "WithText" : "");
    });

}  // namespace
}  // namespace updatetest
