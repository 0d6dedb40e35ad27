// The launcher's start-up: in the test process for the delegate's sequence, and
// the built program as a child for what happens before any window system starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Corvana/CorvanaAppDelegate.h"
#include "Corvana/MainController.h"
#include "platform/Bundle.h"
#include "platform/FileLock.h"
#include "tests/installer/InstallerHarness.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/url/LoopbackServer.h"
#include "tests/window/LauncherWindowTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using windowtest::Text;

// Writes a property list holding just ProductVersion and returns its path, which a test can then
// give the launcher as the system's version file.
std::string SystemVersionPlist(const std::string& folder, const std::string& version) {
    const std::string path = folder + "/SystemVersion.plist";
    testsupport::WriteFile(path,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>ProductVersion</key><string>" +
                               version + "</string></dict></plist>\n");
    return path;
}

// The visible main windows of this process.
int MainWindowsShown() {
    int count = 0;
    // topLevelWidgets() also lists hidden widgets, so visibility is checked too. The title keeps
    // other windows, such as alerts, out of the count.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle().toStdString() == Text("MainMsgTitle")) ++count;
    }
    return count;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server calls the logger on its own threads while the test reads the counts on the
        // main thread, which is why both counters are atomic. An updater request raises both of
        // them: one version check and one download give requests_ 2 and updaterRequests_ 1.
        server_.server().set_logger([this](const httplib::Request& request, const httplib::Response&) {
            ++requests_;
            if (request.path.starts_with("/CorvanaUpdater")) ++updaterRequests_;
        });
        // Installed before any start-up, so that an alert is recorded and answered instead of
        // waiting for a user.
        alerts_.install();
    }
    void TearDown() override { alerts_.uninstall(); }

    void announce(const std::string& version) {
        // The handler runs long after this call has returned, so it keeps its own copy of version.
        server_.server().Get("/CorvanaVersion.txt", [version](const httplib::Request&, httplib::Response& response) {
            response.set_content(version, "text/plain");
        });
    }

    // Runs the start-up as the application does once its loop runs, and serves
    // the loop until the launcher has either terminated or shows its window.
    int startUp(CorvanaAppDelegate& delegate) {
        // Must come first: the settings name the server's port, and the delegate's start-up relies
        // on them.
        serve();
        // A zero timer fires once the loop is running, so the delegate works inside a live loop.
        // Capturing by reference is enough because run() below does not return before the loop
        // ends.
        QTimer::singleShot(0, [&] { delegate.applicationDidFinishLaunching(); });
        QTimer poll;
        // Checks every 20 ms and ends the loop at the first visible main window. The window is not
        // closed here, which lets the tests count it after startUp returns.
        QObject::connect(&poll, &QTimer::timeout, [] {
            if (MainWindowsShown() > 0) ui::Terminate();
        });
        poll.start(20);
        QTimer limit;
        // Keeps a start-up that hangs from blocking the whole test program: after 30 seconds the
        // test is marked as failed. ADD_FAILURE does not leave the function, so Terminate still
        // runs and run() returns.
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] {
            ADD_FAILURE() << "the launcher neither ended nor showed its window";
            ui::Terminate();
        });
        limit.start(30000);
        // The loop's exit code; the tests expect 0 both when the launcher ends by itself and when
        // the poll timer ends it.
        return windowtest::TestApplication().run();
    }

    // Handlers are all in place before the server starts; its port is known then.
    void serve() {
        server_.start();
        sandbox_.setSetting("VersionFile", server_.url("/CorvanaVersion.txt"));
        sandbox_.setSetting("Updater", server_.url("/CorvanaUpdater_%@.dmg"));
    }

    updatetest::LauncherSandbox sandbox_;
    testsupport::LoopbackServer server_;
    std::atomic<int> requests_{0};
    std::atomic<int> updaterRequests_{0};
    windowtest::AlertLog alerts_;
};

TEST_F(StartupTest, NothingNewerOpensTheMainWindowExactlyOnce) {
    sandbox_.writeVersionRecord(updatetest::XmlPlist(platform::PlistDictionary{{"Version", std::string("1.0.0.1")}}));
    announce("1.0.0.1");
    CorvanaAppDelegate delegate;
    EXPECT_EQ(startUp(delegate), 0);
    EXPECT_EQ(MainWindowsShown(), 1);
    EXPECT_TRUE(alerts_.shown().empty());
    // Calling execMain again, after the start-up has already opened the window, must keep the same
    // controller and must not add a second window.
    const auto controller = delegate.mainController();
    delegate.execMain();
    EXPECT_EQ(delegate.mainController(), controller);
    EXPECT_EQ(MainWindowsShown(), 1);
    EXPECT_EQ(requests_, 1);
}

TEST_F(StartupTest, UnsupportedSystemShowsOneCriticalAlertAndEndsWithoutAsking) {
    const testsupport::ScopedEnvironment system("CORVANA_SYSTEM_VERSION_PLIST",
                                                SystemVersionPlist(sandbox_.scratch(""), "3.9.0").c_str());
    // A much newer version is on offer, so a launcher that checked for updates before checking the
    // system would show up in requests_ or in a second alert.
    announce("9.9.9.9");
    CorvanaAppDelegate delegate;
    EXPECT_EQ(startUp(delegate), 0);
    // An assertion rather than an expectation: with no alert recorded, the index below would be
    // out of range.
    ASSERT_EQ(alerts_.shown().size(), 1u);
    const ui::AlertRequest& alert = alerts_.shown()[0];
    EXPECT_EQ(alert.style, ui::AlertStyle::Critical);
    EXPECT_EQ(alert.windowTitle, Text("CommonTitle"));
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0].title, Text("OK"));
    EXPECT_NE(alert.message.find("4.0"), std::string::npos) << alert.message;
    // No controller means the main window was not even prepared, and zero requests mean that the
    // launcher ended before it contacted the server.
    EXPECT_EQ(delegate.mainController(), nullptr);
    EXPECT_EQ(requests_, 0);
}

TEST_F(StartupTest, DecliningTheOfferOpensTheMainWindowOnceAndDownloadsNothing) {
    announce("1.0.0.2");
    sandbox_.writeVersionRecord(updatetest::XmlPlist(platform::PlistDictionary{{"Version", std::string("1.0.0.1")}}));
    // Index 1 is the second button, "No", as the titles checked below confirm. The answer is
    // chosen before startUp because the alert is answered while the loop runs.
    alerts_.pressButton(1);
    CorvanaAppDelegate delegate;
    EXPECT_EQ(startUp(delegate), 0);
    ASSERT_EQ(alerts_.shown().size(), 1u);
    const ui::AlertRequest& offer = alerts_.shown()[0];
    EXPECT_EQ(offer.style, ui::AlertStyle::Informational);
    EXPECT_EQ(offer.windowTitle, Text("CommonTitle"));
    EXPECT_EQ(offer.message, Text("UpdateDlgMsg"));
    EXPECT_EQ(offer.informativeText, "");
    ASSERT_EQ(offer.buttons.size(), 2u);
    EXPECT_EQ(offer.buttons[0].title, Text("Yes"));
    EXPECT_EQ(offer.buttons[1].title, Text("No"));
    EXPECT_EQ(MainWindowsShown(), 1);
    // The request for the version file is not counted here, so zero shows that declining starts no
    // download.
    EXPECT_EQ(updaterRequests_, 0);
}

// A failed update ends in its alert, then the main window.
struct FailedUpdateCase {
    const char* name;
    std::string updaterBytes;  // empty: the server has no updater (404)
    // The key of the localized text expected as the informative text of the failure alert.
    const char* informativeKey;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the raw
// struct, whose bytes can run to 40000 characters.
void PrintTo(const FailedUpdateCase& test, std::ostream* out) { *out << test.name; }

// Joins the start-up fixture to a parameter, so each case gets a fresh sandbox, server and alert
// log.
class FailedUpdateTest : public StartupTest, public ::testing::WithParamInterface<FailedUpdateCase> {};

TEST_P(FailedUpdateTest, ShowsItsAlertThenTheMainWindow) {
    announce("1.0.0.2");
    if (!GetParam().updaterBytes.empty()) {
        // The handler holds its own copy of the bytes. When they are empty no handler is
        // registered, and the server answers 404 by itself.
        const std::string bytes = GetParam().updaterBytes;
        server_.server().Get("/CorvanaUpdater_1.0.0.2.dmg", [bytes](const httplib::Request&, httplib::Response& r) {
            r.set_content(bytes, "application/octet-stream");
        });
    }
    CorvanaAppDelegate delegate;
    EXPECT_EQ(startUp(delegate), 0);
    // The first alert is the update offer and the second is the failure, hence index 1 below.
    ASSERT_EQ(alerts_.shown().size(), 2u);
    const ui::AlertRequest& alert = alerts_.shown()[1];
    EXPECT_EQ(alert.style, ui::AlertStyle::Critical);
    EXPECT_EQ(alert.message, Text("UpdateError"));
    EXPECT_EQ(alert.informativeText, Text(GetParam().informativeKey));
    EXPECT_EQ(alert.windowTitle, Text("CommonTitle"));
    EXPECT_EQ(MainWindowsShown(), 1);
    // One request in both cases: a failed download is not tried again, and neither is one that
    // arrived but could not be run.
    EXPECT_EQ(updaterRequests_, 1);
}

// "Damaged" downloads without trouble, but 40000 times 'x' is no disk image, so the failure comes
// when the updater is run. The last argument names the cases, as in
// Updater/FailedUpdateTest.ShowsItsAlertThenTheMainWindow/NotFound.
INSTANTIATE_TEST_SUITE_P(Updater, FailedUpdateTest,
                         ::testing::Values(FailedUpdateCase{"NotFound", "", "UpdateErrorDownloadFailed"},
                                           FailedUpdateCase{"Damaged", std::string(40000, 'x'),
                                                            "UpdateErrorExecFailed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The built program itself, started while an installation holds the setup lock.
TEST_F(StartupTest, WhileTheLauncherIsBeingInstalledTheProgramEndsAtOnceAndAsksNothing) {
    // A newer version is announced so that a program that went on to check for updates would leave
    // a trace in requests_.
    announce("9.9.9.9");
    serve();
    const std::string bundle = platform::Bundle::Main().bundlePath();
    fs::create_directories(bundle + "/Contents/MacOS");
    // The child runs from inside a bundle, at the path where the launcher's executable belongs; a
    // copy that is already there is replaced.
    fs::copy_file(installertest::BuiltLauncherExecutable(), bundle + "/Contents/MacOS/Corvana",
                  fs::copy_options::overwrite_existing);
    const std::string lock = installertest::SetupLockPath();
    // Stops before touching a lock that belongs to a real installation, since this test removes
    // the lock it takes.
    ASSERT_FALSE(fs::exists(lock)) << "an installation is running, or one left its lock";
    // The lock holds this process's id and a newline. The process stays alive while the child
    // runs, so the id names a living owner.
    auto held = platform::ExclusiveFileLock::TryAcquireWithContents(lock, 0644, std::to_string(getpid()) + "\n");
    ASSERT_TRUE(held.has_value());
    const std::string alerts = sandbox_.scratch("alerts");
    fs::create_directories(alerts);

    // The child is a separate process that alerts_ cannot observe, so its alerts go to a folder,
    // and an empty folder afterwards means that none was shown.
    const auto result = testsupport::RunProgram(bundle + "/Contents/MacOS/Corvana", {},
                                                {{"CORVANA_ALERT_DIR", alerts}, {"QT_QPA_PLATFORM", "offscreen"}});
    (void)held->releaseAndRemove();
    // The lock is already gone by now, so a failed expectation cannot leave it behind for later
    // tests.
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(fs::is_empty(alerts));
    EXPECT_EQ(requests_, 0);
}

}  // namespace
