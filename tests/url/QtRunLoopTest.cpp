/*
 * Checks that a download started on the main thread delivers its events through Qt's event loop,
 * whether Qt's exec() or the platform loop's run() is spinning it. A loopback server supplies the
 * file, and a delegate turns callbacks into a list of texts and notes the thread they came on. The
 * main() at the end sets up the application and its run loop before the tests, which rely on both.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/UrlDownload.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"
#include "ui/QtRunLoop.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSize = 1024 * 1024;

// Callbacks pass through record(), and the two that end a download go on to end(), which can also
// quit Qt's loop.
class MainThreadDelegate : public platform::UrlDownloadDelegate {
public:
    explicit MainThreadDelegate(std::string folder) : folder_(std::move(folder)) {}

    std::vector<std::string> events;
    bool allOnMainThread = true;
    // Set to false when the test wants the loop to return by itself and not because of quit().
    bool quitOnEnd = true;

    void downloadDidReceiveResponse(platform::UrlDownload&, const platform::UrlResponse& response) override {
        record("response " + std::to_string(response.statusCode));
    }
    void downloadDecideDestination(platform::UrlDownload& download, const std::string& name) override {
        record("decide " + name);
        download.setDestination(folder_ + "/" + name, true);
    }
    void downloadDidCreateDestination(platform::UrlDownload&, const std::string&) override { record("created"); }
    void downloadDidReceiveData(platform::UrlDownload&, std::uint64_t) override {
        // Runs of data callbacks become one entry, since their number depends on timing. back()
        // needs an earlier entry, which the response callback has made by then.
        if (events.back() != "data") record("data");
    }
    void downloadDidFinish(platform::UrlDownload&) override { end("finished"); }
    void downloadDidFail(platform::UrlDownload&, const platform::UrlError& error) override {
        end("failed " + std::to_string(error.code));
    }

private:
    void record(const std::string& event) {
        // Once false the flag stays false, so a single callback on a wrong thread is enough to
        // fail the test.
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        events.push_back(event);
    }
    void end(const std::string& event) {
        record(event);
        // quit() makes exec() return 0, which the first test tells apart from the 1 of its time
        // limit.
        if (quitOnEnd) QCoreApplication::quit();
    }

    std::string folder_;
};

class QtRunLoopTest : public testing::Test {
protected:
    // /Updater.dmg is the one path with a handler, so /missing is answered with the server's own
    // 404.
    void SetUp() override {
        server_.server().Get("/Updater.dmg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(testsupport::PatternBody(kSize), "application/octet-stream");
        });
        server_.start();
    }

    platform::UrlRequest requestFor(const std::string& path) const {
        return testsupport::RequestFor(server_.url(path));
    }

    testsupport::LoopbackServer server_;
    testsupport::TemporaryFolder folder_;
};

TEST_F(QtRunLoopTest, DownloadStartedOnTheMainThreadIsServedByQtsEventLoop) {
    MainThreadDelegate delegate(folder_.path());
    auto download = platform::UrlDownload::Start(requestFor("/Updater.dmg"), delegate);
    ASSERT_TRUE(download);
    // Nothing is delivered until the event loop runs, however long the start takes.
    std::this_thread::sleep_for(200ms);
    QCoreApplication::processEvents();  // not needed for the hand-off, but must not break it
    // Ends exec() with 1 after ten seconds, so a download that never ends fails the test instead
    // of hanging it.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The one "data" stands for any number of pieces. Its place shows that the file was created
    // before data was reported.
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"response 200", "decide Updater.dmg", "created", "data", "finished"}));
    EXPECT_TRUE(delegate.allOnMainThread);
    EXPECT_EQ(testsupport::ReadFile(folder_ / "Updater.dmg"), testsupport::PatternBody(kSize));
}

TEST_F(QtRunLoopTest, RunOnTheMainThreadSpinsQtUntilNothingIsLeft) {
    MainThreadDelegate delegate(folder_.path());
    // Without quit(), run() can return only because the timer has fired and the download has
    // ended.
    delegate.quitOnEnd = false;
    auto loop = platform::RunLoop::Current();
    bool timerFired = false;
    // The timer shows that timers and downloads are served by the same run of the loop.
    loop->addTimer(50ms, [&] { timerFired = true; });
    auto download = platform::UrlDownload::Start(requestFor("/missing"), delegate);
    loop->run();
    EXPECT_TRUE(timerFired);
    ASSERT_FALSE(delegate.events.empty());
    EXPECT_EQ(delegate.events.back(), "finished");  // a 404 body is still a finished download
    EXPECT_TRUE(delegate.allOnMainThread);
}

}  // namespace

// The application must exist before QtRunLoop, and both must last through the tests. Leaving
// main() destroys them in reverse order, the loop first.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ui::QtRunLoop mainLoop;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
