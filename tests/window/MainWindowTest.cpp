// The main window and its start button's job, in the test process: the main
// bundle is a copy of the built launcher whose settings name a server on
// 127.0.0.1, HOME is a test home, and alerts are answered by the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/SystemHelpers.h"
#include "Corvana/Downloader.h"
#include "Corvana/ExButton.h"
#include "Corvana/ExFillColorBox.h"
#include "Corvana/ExStartButton.h"
#include "Corvana/MainController.h"
#include "Corvana/Utility.h"
#include "platform/Format.h"
#include "tests/installer/InstallerHarness.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/update/SignedDownload.h"
#include "tests/url/LoopbackServer.h"
#include "tests/window/LauncherWindowTesting.h"
#include "tests/window/ThreadRefusal.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using windowtest::AlertLog;
using windowtest::Text;

// Bounds the wait for a whole job: download, installation and opening of the client. The wait ends
// as soon as the button is enabled again, so the length costs time only when a job hangs.
constexpr auto kJobLimit = 60s;
// The window's red (caution and failure texts), readable on white.
const QColor kCautionRed(0xC8, 0x00, 0x00);

// A stand-in process named like the remote-support client.
class RunningClient {
public:
    // The copy of sleep runs under the client's file name, which is what a lookup by process name
    // finds. Its argument keeps it alive for 60 seconds unless the destructor ends it sooner.
    explicit RunningClient(const std::string& folder) {
        const std::string program = folder + "/VelquinClient";
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        std::vector<std::string> arguments{program, "60"};
        // argv points into the strings of arguments, which must therefore stay in place until the
        // spawn has returned; the closing null ends the list.
        std::vector<char*> argv{arguments[0].data(), arguments[1].data(), nullptr};
        // After a failed spawn the pid has no defined value, so it is set back to -1 for the
        // destructor to recognise.
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~RunningClient() {
        // kill() takes 0 as the caller's own process group and -1 as every process it may signal,
        // so a pid that names no child must not reach it.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaps the child, so that no dead entry with the client's name stays in the process table
        // for a later test to find.
        waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid a second time, when it might already belong to
    // another process.
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

private:
    pid_t pid_ = -1;
};

// Gives each test its own launcher settings, home folder, server and alert log. A test first
// registers what the server answers, then calls openWindow(), which starts the server and builds
// the controller, and then presses the start button and reads the outcome from the outlets. The
// members depend on their order: they are destroyed from the bottom up, so the fixture lets go of
// the controller before the server, HOME and the sandbox disappear.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called on the server's own threads, hence the atomic counter. httplib logs a request
        // after answering it, so the count can lag a little behind what the launcher has received.
        server_.server().set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
        alerts_.install();
    }

    // Runs before the members are destroyed: the responder is removed while alerts_ still exists,
    // and clients are looked up while the home folder's path is still at hand.
    void TearDown() override {
        alerts_.uninstall();
        windowtest::StopClients(home_.path());
    }

    // The bytes are copied into the handler, so the caller's string need not live on. Call it
    // before openWindow().
    void servePackage(const std::string& bytes) {
        server_.server().Get("/VelquinClient.dmg", [bytes](const httplib::Request&, httplib::Response& response) {
            response.set_content(bytes, "application/octet-stream");
        });
    }

    // May be called again within a test: the server and its settings are left as they are and a
    // new controller replaces the last one. Callers that reopen reset controller_ first, because
    // this assignment would build the new window while the old one still exists.
    MainController& openWindow() {
        // Handlers are all in place before the server starts; its port is known then.
        if (!serving_) {
            server_.start();
            // Written before the controller is created, so it finds this server's addresses from
            // its first read on.
            sandbox_.setSetting("RemoteSupportURL", server_.url("/VelquinClient.dmg"));
            sandbox_.setSetting("ReleaseManifest", server_.url("/CorvanaManifest.plist"));
        }
        serving_ = true;
        controller_ = MainController::Create();
        controller_->showWindow();
        return *controller_;
    }

    // The reference belongs to the current controller and must not be kept across a reset or
    // another openWindow().
    Ui::Main& outlets() { return controller_->outlets(); }

    void pressStartAndWaitForTheEnd() {
        QTest::mouseClick(outlets()._download, Qt::LeftButton, {}, QPoint(140, 32));
        // The click itself disables the button before it returns, so an enabled button here means
        // that the job has ended and not that it has yet to begin. A timeout leaves only this
        // helper; the calling test goes on to its own checks.
        ASSERT_TRUE(windowtest::WaitUntil([&] { return outlets()._download->isEnabled(); }, kJobLimit));
    }

    std::string statusText() { return outlets()._msgDownload->text().toStdString(); }
    QColor statusColour() { return outlets()._msgDownload->palette().color(QPalette::WindowText); }
    std::string installedClient() const { return home_.path() + "/Kelvra/VelquinClient/VelquinClient.app"; }

    updatetest::LauncherSandbox sandbox_;
    installertest::TestHome home_;
    // Declared after home_, whose path it reads, and so restored before the home folder's object
    // is destroyed.
    testsupport::ScopedEnvironment homeVariable_{"HOME", home_.path().c_str()};
    testsupport::LoopbackServer server_;
    bool serving_ = false;
    std::atomic<int> requests_{0};
    AlertLog alerts_;
    std::shared_ptr<MainController> controller_;
};

// Every text of the window in full, in each language, at the scale the test
// runs with (QT_SCALE_FACTOR); the screenshots are kept for people to look at.
TEST_F(MainWindowTest, WindowShowsItsTextsColoursFontsAndLinksUnclipped) {
    const std::string scale = windowtest::ScaleName();
    for (const char* language : {"en", "ja"}) {
        // Lives for one pass of the loop, so the window and the expected strings from Text() are
        // looked up in the same language, and the earlier value is back before the next pass.
        const testsupport::ScopedEnvironment chosen("LANGUAGE", language);
        controller_.reset();
        MainController& controller = openWindow();
        QWidget& window = controller.window();
        EXPECT_EQ(window.windowTitle().toStdString(), Text("MainMsgTitle")) << language;
        EXPECT_EQ(outlets()._boxBase->color(), QColor(Qt::white));
        EXPECT_EQ(outlets()._boxMain->color(), QColor::fromRgbF(0.8f, 1.0f, 0.8f, 1.0f));
        EXPECT_EQ(outlets()._msgMain->text().toStdString(), Text("MainMsgMain"));
        EXPECT_EQ(outlets()._msgSub->text().toStdString(), Text("MainMsgSub"));
        EXPECT_EQ(outlets()._msgAbout->text().toStdString(), Text("MainMsgAbout"));
        EXPECT_EQ(outlets()._msgCaution->text().toStdString(), Text("MainMsgCaution"));
        EXPECT_EQ(outlets()._msgAbout->font().pixelSize(), 18);
        EXPECT_EQ(outlets()._msgCaution->font().pixelSize(), 18);
        EXPECT_EQ(outlets()._msgCaution->palette().color(QPalette::WindowText), kCautionRed);
        EXPECT_EQ(outlets()._ostrel->url().toStdString(), "https://support.ostrel.example/");
        EXPECT_EQ(outlets()._kelvra->url().toStdString(), "https://www.kelvra.example/");
        // Before the first press the status line is empty and the bar hidden; both appear with a
        // job.
        EXPECT_EQ(statusText(), "");
        EXPECT_FALSE(outlets()._progress->isVisible());
        windowtest::ExpectNothingClipped(window);
        // The name carries language and scale, such as "main-ja-150", so that runs at different
        // scales do not overwrite one another's pictures.
        windowtest::SaveScreenshot(window, std::string("main-") + language + scale);
    }
}

// What a screen reader finds, in each language: the window a frame named by
// its title, the start button a push button named by its picture's text with
// a description and a press action, the progress bar and the status line
// named; the focus starts on the start button and Tab follows the reading order.
TEST_F(MainWindowTest, AssistiveTechnologyFindsNamesRolesAndTheFocusInBothLanguages) {
    for (const char* language : {"en", "ja"}) {
        const testsupport::ScopedEnvironment chosen("LANGUAGE", language);
        controller_.reset();
        QWidget& window = openWindow().window();
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->role(), QAccessible::Window) << language;
        EXPECT_EQ(frame->text(QAccessible::Name).toStdString(), Text("MainMsgTitle"));

        QAccessibleInterface* start = QAccessible::queryAccessibleInterface(outlets()._download);
        EXPECT_EQ(start->role(), QAccessible::PushButton);
        EXPECT_EQ(start->text(QAccessible::Name).toStdString(), Text("MainStartButtonName"));
        EXPECT_EQ(start->text(QAccessible::Description).toStdString(), Text("MainStartButtonDescription"));
        ASSERT_NE(start->actionInterface(), nullptr);
        // The press action is what lets an assistive tool start the job without a mouse or a key.
        EXPECT_TRUE(start->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        for (ExButton* link : {outlets()._ostrel, outlets()._kelvra}) {
            QAccessibleInterface* named = QAccessible::queryAccessibleInterface(link);
            // The accessible name has to match the title on screen. For the description it is
            // enough that there is one, as its wording is not fixed here.
            EXPECT_EQ(named->text(QAccessible::Name), link->text());
            EXPECT_FALSE(named->text(QAccessible::Description).isEmpty());
        }
        EXPECT_EQ(QAccessible::queryAccessibleInterface(outlets()._progress)->text(QAccessible::Name).toStdString(),
                  Text("MainProgressName"));
        // Reports an outcome straight to the controller, which fills the status line without a
        // download, so there is a text to look for.
        controller_->downloadFinished(Downloader::kStatusNotFound);
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(outlets()._msgDownload);
        EXPECT_EQ(status->role(), QAccessible::StaticText);
        EXPECT_EQ(status->text(QAccessible::Name).toStdString(), Text("MainMsgDownloadFailed"));

        EXPECT_EQ(window.focusWidget(), outlets()._download) << language;
        for (QWidget* next : std::initializer_list<QWidget*>{outlets()._ostrel, outlets()._kelvra}) {
            // The key goes to whichever widget holds the focus at that moment, so the two passes
            // walk from the start button to the first link and on to the second. The two Backtab
            // presses below walk the same way back.
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(window.focusWidget(), next) << language;
        }
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(window.focusWidget(), outlets()._download) << language;
    }
}

// The red caution and failure texts and the link titles as drawn, in each
// language and at the scale and text size the test runs with.
TEST_F(MainWindowTest, CautionFailureAndLinkTextsAreDrawnAtFourAndAHalfToOneAtLeast) {
    const std::string scale = windowtest::ScaleName();
    for (const char* language : {"en", "ja"}) {
        const testsupport::ScopedEnvironment chosen("LANGUAGE", language);
        controller_.reset();
        openWindow();
        // The status line starts out empty; a reported failure puts the red text there that is to
        // be measured.
        controller_->downloadFinished(Downloader::kStatusNotFound);
        QWidget& canvas = *outlets()._boxBase;
        // One grab serves the four texts. They must lie inside canvas, since their places are
        // mapped into its coordinates.
        const QImage drawn = canvas.grab().toImage();
        for (const QWidget* text : std::initializer_list<const QWidget*>{outlets()._msgCaution, outlets()._msgDownload,
                                                                         outlets()._ostrel, outlets()._kelvra}) {
            const double contrast = windowtest::DrawnTextContrast(drawn, canvas, *text);
            // 4.5 is WCAG's AA minimum for text of normal size, used here for the links as well as
            // for the red texts.
            EXPECT_GE(contrast, 4.5) << text->objectName().toStdString() << " in " << language;
            std::printf("%s %s: contrast %.2f:1\n", language, text->objectName().toStdString().c_str(), contrast);
        }
        windowtest::SaveScreenshot(canvas, std::string("main-") + language + "-failed" + scale);
    }
}

TEST_F(MainWindowTest, LinkButtonsOpenTheirAddressesWithTheDesktop) {
    const std::string opened = sandbox_.scratch("opened.txt");
    const std::string opener = sandbox_.scratch("opener.sh");
    // The script adds its first argument as a line to opened.txt. With the variable below naming
    // it as the program that opens links, the test can read the addresses and no browser comes up.
    testsupport::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened + "\n", 0755);
    const testsupport::ScopedEnvironment openWith("CORVANA_OPEN_PROGRAM", opener.c_str());
    openWindow();
    QTest::mouseClick(outlets()._ostrel, Qt::LeftButton);
    QTest::mouseClick(outlets()._kelvra, Qt::LeftButton);
    // The two lines are 32 and 28 bytes long, 60 together. One alone stays below 40, so passing 40
    // means that the second opener has begun to write too.
    ASSERT_TRUE(windowtest::WaitUntil([&] { return testsupport::ReadFile(opened).size() > 40; }, 10s));
    // Two openers run side by side: either may write first.
    const std::string lines = testsupport::ReadFile(opened);
    EXPECT_TRUE(lines == "https://support.ostrel.example/\nhttps://www.kelvra.example/\n" ||
                lines == "https://www.kelvra.example/\nhttps://support.ostrel.example/\n")
        << lines;
}

TEST_F(MainWindowTest, SuccessInstallsAndOpensTheClientAndMinimisesTheWindow) {
    servePackage(testsupport::ReadFile(testsupport::DistDir() + "/VelquinClient.dmg"));
    openWindow();
    pressStartAndWaitForTheEnd();

    EXPECT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
    EXPECT_EQ(statusColour(), QColor(Qt::black));
    EXPECT_TRUE(controller_->window().isMinimized());
    EXPECT_TRUE(alerts_.shown().empty());
    EXPECT_TRUE(fs::is_regular_file(installedClient() + "/Contents/MacOS/VelquinClient"));
    // The client is started as a process of its own and may show up in the process table a moment
    // after the job has ended, so it is waited for.
    EXPECT_TRUE(windowtest::WaitUntil([] { return IsProcessRunning("VelquinClient"); }, 10s));
    EXPECT_FALSE(outlets()._progress->isVisible());
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{}) << "nothing attached, copied or staged stays";

    // The whole job again, once the client has ended.
    windowtest::StopClients(home_.path());
    // Success minimised the window; it is brought back so that the second click meets a shown
    // window, as the first did.
    controller_->window().showNormal();
    pressStartAndWaitForTheEnd();
    EXPECT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
    // One request per press, two in total, shows that the second job downloaded the package again.
    // The wait allows for the server logging the last request after the launcher already has its
    // answer.
    EXPECT_TRUE(windowtest::WaitUntil([&] { return requests_ == 2; }, 5s));
}

// A second installation of the client replaces the first and hands the earlier
// folder's removal to a thread of its own; when the system refuses that thread,
// the exception that comes (not the platform's) ends the job as a failed
// installation, and the launcher stays: the next press installs again.
TEST_F(MainWindowTest, AnExceptionOfAnotherKindEndsTheJobAsAFailedInstallation) {
    servePackage(testsupport::ReadFile(testsupport::DistDir() + "/VelquinClient.dmg"));
    openWindow();
    pressStartAndWaitForTheEnd();
    // The case needs a first installation to replace; without it no earlier folder would be handed
    // to a thread, and the rest would test something else.
    ASSERT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
    // A client still running would keep the next press from installing.
    windowtest::StopClients(home_.path());
    controller_->window().showNormal();
    {
        // Confined to this block, so that the last press of the test gets its threads again.
        const windowtest::ThreadRefusalDuringInstallation refusal(sandbox_.temporaryFolder());
        pressStartAndWaitForTheEnd();
        // Exactly one refusal ties the failure below to the thread that removes the earlier
        // folder. With none, the job would have failed for another reason.
        EXPECT_EQ(refusal.refused(), 1);
    }
    EXPECT_EQ(statusText(), Text("MainMsgDownloadFailed"));
    EXPECT_EQ(statusColour(), kCautionRed);
    EXPECT_TRUE(alerts_.shown().empty());
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{}) << "the replaced folder went all the same";

    windowtest::StopClients(home_.path());
    pressStartAndWaitForTheEnd();
    EXPECT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
}

TEST_F(MainWindowTest, ClientAlreadyRunningShowsOneInformationalAlertAndDownloadsNothing) {
    const RunningClient client(sandbox_.scratch(""));
    // The spawned process may take a moment to appear under its new name; a press before that
    // would start a real download.
    ASSERT_TRUE(windowtest::WaitUntil([] { return IsProcessRunning("VelquinClient"); }, 5s));
    servePackage("unused");
    openWindow();
    // Runs while the alert is up and notes the button's state then, which could not be told
    // afterwards because the button is enabled again by the time the click returns.
    alerts_.onAlert([&] { alerts_.note(outlets()._download->isEnabled() ? "enabled" : "disabled"); });
    // The alert is answered by the responder inside this call, so the checks can follow without a
    // wait.
    QTest::mouseClick(outlets()._download, Qt::LeftButton, {}, QPoint(140, 32));

    ASSERT_EQ(alerts_.shown().size(), 1u);
    const ui::AlertRequest& alert = alerts_.shown()[0];
    EXPECT_EQ(alert.style, ui::AlertStyle::Informational);
    EXPECT_EQ(alert.message, Text("RemoteSupportIsAlreadyRunning"));
    EXPECT_EQ(alert.windowTitle, Text("CommonTitle"));
    EXPECT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alerts_.notes(), std::vector<std::string>{"disabled"});
    EXPECT_TRUE(outlets()._download->isEnabled());
    EXPECT_EQ(statusText(), "");
    // A download started by mistake would run beside this thread and be counted later, so it gets
    // 200 ms to show before the count is read.
    QTest::qWait(200);
    EXPECT_EQ(requests_, 0);
}

// Failures of the download or of a damaged package: the red text, no alert,
// nothing in the home folder and nothing left in the temporary folders.
struct FailedJobCase {
    const char* name;
    int httpStatus;
    std::string body;
};

// gtest prints a parameter through this overload, so a failing case shows its short name and not
// up to 64 KiB of body.
void PrintTo(const FailedJobCase& test, std::ostream* out) { *out << test.name; }

// The fixture's helpers and the parameter come together here, so one test body covers the cases
// listed below.
class FailedJobTest : public MainWindowTest, public ::testing::WithParamInterface<FailedJobCase> {};

TEST_P(FailedJobTest, EndsInTheRedFailureTextWithoutAlert) {
    const FailedJobCase& test = GetParam();
    // For 404 no handler is registered, and the server's own answer to an unknown path is what the
    // launcher gets.
    if (test.httpStatus != 404) {
        server_.server().Get("/VelquinClient.dmg", [test](const httplib::Request&, httplib::Response& response) {
            response.status = test.httpStatus;
            response.set_content(test.body, "application/octet-stream");
        });
    }
    openWindow();
    pressStartAndWaitForTheEnd();
    EXPECT_EQ(statusText(), Text("MainMsgDownloadFailed"));
    EXPECT_EQ(statusColour(), kCautionRed);
    EXPECT_TRUE(alerts_.shown().empty());
    EXPECT_FALSE(fs::exists(home_.path() + "/Kelvra"));
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
}

// The first two cases fail in the HTTP answer. The third is delivered in full with status 200, so
// its failure can only come from handling the package, whose bytes are not a disk image. The names
// become part of the test names and must therefore be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Package, FailedJobTest,
                         ::testing::Values(FailedJobCase{"NotFound", 404, ""},
                                           FailedJobCase{"ServerError", 500, "failed"},
                                           FailedJobCase{"Damaged", 200, std::string(64 * 1024, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's package as the build publishes it: the image and the release
// manifest from the built feed, checked with the key the build gave the launcher.
class SignedPackageTest : public MainWindowTest {
protected:
    // Sets the key, an already accepted serial if the case has one, and both answers. It has to
    // run before openWindow(), like the other handlers.
    void serveSigned(const updatetest::SignedAnswer& answer, const std::string& publicKey) {
        sandbox_.setSetting("PackagePublicKey", publicKey);
        if (answer.acceptedSerial) sandbox_.writeAcceptedSerial(*answer.acceptedSerial);
        servePackage(answer.image);
        server_.server().Get("/CorvanaManifest.plist", [answer](const httplib::Request&, httplib::Response& response) {
            updatetest::AnswerManifest(answer, response);
        });
    }

    static std::string feedFile(const std::string& name) {
        return testsupport::ReadFile(testsupport::DistDir() + "/server/" + name);
    }
    static std::string publishedPackage() { return feedFile("VelquinClient.dmg"); }
};

TEST_F(SignedPackageTest, PublishedPackageInstallsAndOpensTheClient) {
    // The case rests on the key that the build gave the launcher, so it stops here without one.
    ASSERT_FALSE(updatetest::ShippedPublicKey().empty());
    updatetest::SignedAnswer published;
    published.image = publishedPackage();
    published.manifest = feedFile("CorvanaManifest.plist");
    serveSigned(published, updatetest::ShippedPublicKey());
    openWindow();
    // The capture covers just the job, not the opening of the window. gtest allows one capture of
    // stderr at a time, so it must be ended below; a timeout in the helper does not skip that, as
    // it returns only from the helper.
    testing::internal::CaptureStderr();
    pressStartAndWaitForTheEnd();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
    EXPECT_TRUE(fs::is_regular_file(installedClient() + "/Contents/MacOS/VelquinClient"));
    EXPECT_TRUE(windowtest::WaitUntil([] { return IsProcessRunning("VelquinClient"); }, 10s));
    // The success text does not tell whether the signature was checked. That is why the log must
    // hold none of these phrases and, further down, a serial must have been noted.
    EXPECT_EQ(log.find("The signature check"), std::string::npos) << log;
    EXPECT_EQ(log.find("was refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("was not verified"), std::string::npos) << log;
    EXPECT_TRUE(sandbox_.acceptedSerial()) << "the manifest's serial is noted for this user";
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
}

// Each way a signed package or its manifest goes wrong: the red failure text,
// one log line that names the file and the reason, no downloaded file left,
// nothing installed and nothing started.
class SignedPackageFailureTest : public SignedPackageTest,
                                 public ::testing::WithParamInterface<updatetest::SignatureFaultCase> {};

TEST_P(SignedPackageFailureTest, InstallsNothingAndStartsNothing) {
    // Makes the signature with a key of the test's own, and the launcher is given the matching
    // public key below. What is wrong is then the fault named by the parameter and not an unknown
    // signer, unless that is the fault itself.
    const updatetest::TestSigner signer;
    const updatetest::FeedFile file{platform::ReleaseRole::ClientPackage, "VelquinClient.dmg", "", publishedPackage(),
                                    testsupport::PatternBody(1000)};
    const updatetest::SignedAnswer answer = updatetest::Spoilt(GetParam().fault, file, signer);
    serveSigned(answer, signer.publicKey());
    openWindow();
    testing::internal::CaptureStderr();
    pressStartAndWaitForTheEnd();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(statusText(), Text("MainMsgDownloadFailed"));
    EXPECT_EQ(statusColour(), kCautionRed);
    EXPECT_TRUE(alerts_.shown().empty());
    const std::string line = updatetest::SignatureFailureLine(server_.url("/VelquinClient.dmg"));
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // The search resumes one character after the first hit, so a second copy of the line would be
    // found. If there was no hit, npos + 1 wraps to 0 and the whole log is searched again, which
    // finds nothing and adds no second failure.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line: " << log;
    // The server must not have got as far as sending kHugeManifestBytes, so an oversized manifest
    // has to be broken off while it is being received. The counter is reached through a pointer,
    // which lets the test read what the handler's copy of the answer counted.
    EXPECT_LT(answer.manifestBytesSent->load(), updatetest::kHugeManifestBytes);
    EXPECT_FALSE(fs::exists(home_.path() + "/Kelvra"));
    EXPECT_FALSE(IsProcessRunning("VelquinClient"));
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, SignedPackageFailureTest, ::testing::ValuesIn(updatetest::AllSignatureFaults()),
                         [](const auto& info) { return updatetest::NameOf(info.param); });

TEST_F(MainWindowTest, FileInTheWayShowsTheCriticalAlertWithItsPathThenTheRedText) {
    // A plain file takes the place where the installation needs a folder, so the download succeeds
    // and the job fails afterwards.
    testsupport::WriteFile(home_.path() + "/Kelvra", "in the way");
    servePackage(testsupport::ReadFile(testsupport::DistDir() + "/VelquinClient.dmg"));
    openWindow();
    // Notes the status line at the moment of the alert. Together with the final text this proves
    // the order: first the alert, then the red text.
    alerts_.onAlert([&] { alerts_.note(statusText()); });
    pressStartAndWaitForTheEnd();

    ASSERT_EQ(alerts_.shown().size(), 1u);
    const ui::AlertRequest& alert = alerts_.shown()[0];
    EXPECT_EQ(alert.style, ui::AlertStyle::Critical);
    EXPECT_EQ(alert.message,
              platform::Format(Text("CreateDirectoryFailedBecauseFileofSameNameExist"), home_.path() + "/Kelvra"));
    EXPECT_EQ(alert.informativeText, "");
    EXPECT_EQ(alert.windowTitle, Text("CommonTitle"));
    EXPECT_EQ(alerts_.notes(), std::vector<std::string>{""}) << "the status line is cleared before the alert";
    EXPECT_EQ(statusText(), Text("MainMsgDownloadFailed"));
    EXPECT_EQ(statusColour(), kCautionRed);
    // The file belongs to the user, so the failed installation must leave its content as it was.
    EXPECT_EQ(testsupport::ReadFile(home_.path() + "/Kelvra"), "in the way");
    EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
}

TEST_F(MainWindowTest, WhileTheJobRunsTheButtonIsDisabledAndTheBarShowsTheShareReceived) {
    const std::string package = testsupport::ReadFile(testsupport::DistDir() + "/VelquinClient.dmg");
    // Eight pieces with 150 ms before each make the transfer last about 1.2 seconds, long enough
    // to catch the bar partway.
    windowtest::ServeInPieces(server_, "/VelquinClient.dmg", package, 8, 150ms);
    openWindow();
    QTest::mouseClick(outlets()._download, Qt::LeftButton, {}, QPoint(140, 32));

    // Read straight after the click, with no events served in between, so the button and the text
    // must have changed within the click itself.
    EXPECT_FALSE(outlets()._download->isEnabled());
    EXPECT_EQ(statusText(), Text("MainMsgDownloadWait"));
    QProgressBar& bar = *outlets()._progress;
    // The bar counts in thousandths: after one of the eight pieces it stands near 125. The maximum
    // is tested together with the value, so that a value on another range is not taken for a
    // share.
    ASSERT_TRUE(windowtest::WaitUntil([&] { return bar.maximum() == 1000 && bar.value() > 0; }, 10s));
    EXPECT_TRUE(bar.isVisible());
    EXPECT_LT(bar.value(), 1000);
    windowtest::SaveScreenshot(controller_->window(), "main-en-downloading" + windowtest::ScaleName());

    ASSERT_TRUE(windowtest::WaitUntil([&] { return outlets()._download->isEnabled(); }, kJobLimit));
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(statusText(), Text("MainMsgDownloadSuccess"));
}

// Each status that the job can end with, as the status line then shows it.
TEST_F(MainWindowTest, FinishedStatusesShowTheirOutcome) {
    openWindow();
    struct Case {
        std::int32_t status;
        std::optional<std::string> key;  // nothing: the line stays as it was
        QColor colour;
    };
    const std::vector<Case> cases{
        {0, std::nullopt, Qt::black},
        {1, "MainMsgDownloadSuccess", Qt::black},
        {2, "MainMsgDownloadFailed", kCautionRed},
        {3, "MainMsgDownloadFailed", kCautionRed},
        {4, "MainMsgDownloadFailed", kCautionRed},
        {5, std::nullopt, Qt::black},
        {6, "MainMsgDownloadFailed", kCautionRed},
        {7, "MainMsgDownloadFailed", kCautionRed},
        {-1, std::nullopt, Qt::black},
        {8, std::nullopt, Qt::black},
    };
    // Each case starts from a known state, the text "before" in black and a disabled button, so
    // both a change and its absence can be seen. Status 5, for example, must leave "before" in
    // black yet enable the button. The values -1 and 8 lie just outside the range 0 to 7 and must
    // behave the same way.
    for (const Case& test : cases) {
        outlets()._msgDownload->setText("before");
        QPalette black = outlets()._msgDownload->palette();
        // Without this, the red of the case before would remain: status 5 follows 4, which ends in
        // red, and would be reported wrongly.
        black.setColor(QPalette::WindowText, Qt::black);
        outlets()._msgDownload->setPalette(black);
        outlets()._download->setEnabled(false);
        controller_->downloadFinished(test.status);
        EXPECT_TRUE(outlets()._download->isEnabled()) << test.status;
        EXPECT_EQ(statusText(), test.key ? Text(*test.key) : "before") << test.status;
        EXPECT_EQ(statusColour(), test.colour) << test.status;
    }
}

TEST_F(MainWindowTest, ClosingTheWindowDuringADownloadEndsTheApplicationAtOnce) {
    // 1 MiB in 50 pieces with 200 ms before each takes about 10 seconds, far more than the 2
    // seconds allowed below. An application that waited for the download would be caught.
    windowtest::ServeInPieces(server_, "/VelquinClient.dmg", std::string(1 << 20, 'x'), 50, 200ms);
    openWindow();
    QTest::mouseClick(outlets()._download, Qt::LeftButton, {}, QPoint(140, 32));
    ASSERT_TRUE(windowtest::WaitUntil([&] { return outlets()._progress->value() > 0; }, 10s));

    const auto closedAt = std::chrono::steady_clock::now();
    // Queued, so that the window closes once run() is serving events. Closed before that, it could
    // not end a loop that had not started yet.
    QTimer::singleShot(0, [&] { controller_->window().close(); });
    EXPECT_EQ(windowtest::TestApplication().run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 2s) << "the download is not waited for";
    // The end of a job enables the button, so a disabled one proves that the application ended in
    // the middle of the download and not after it.
    EXPECT_FALSE(outlets()._download->isEnabled()) << "the job was still running";
    // The job, cancelled, no longer touches the window once the controller has gone.
    controller_.reset();
}

}  // namespace
