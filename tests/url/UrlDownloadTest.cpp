/*
 * Exercises downloads from a loopback server into a temporary folder: the order and thread of
 * their events, cancelling, redirects, write failures and the limit on length. UrlDownload::Start
 * hands callbacks to a run loop, a recording delegate turns them into texts, and hooks in that
 * delegate let a test act at a chosen moment. Nothing is delivered until the loop is run, which
 * RunAtMost does under a time limit. The tests then compare the list of events with what is left
 * in the folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UrlDownload.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::UrlDownload;
using testsupport::LoopbackServer;

namespace {

constexpr std::size_t kBigSize = 4 * 1024 * 1024;
// Pieces closer together than data events are reported, so the last of them is
// reported together with the end.
constexpr std::size_t kTricklePieces = 8;
// Eight pieces of 1024 bytes make 8192 in total, the figure by which a test recognises the last
// data.
constexpr std::size_t kTricklePieceSize = 1024;

// Writes down every event; chooses "<folder>/<suggested name>" as destination.
class RecordingDelegate : public platform::UrlDownloadDelegate {
public:
    explicit RecordingDelegate(std::string folder) : folder_(std::move(folder)) {}

    std::vector<std::string> events;
    std::uint64_t bytes = 0;
    bool allOnStartingThread = true;
    // The hooks run inside the callback, after its event has been recorded, so what they do shows
    // in the entries that follow. An unset hook is skipped.
    std::function<void(UrlDownload&)> afterResponse;
    std::function<void(UrlDownload&)> afterDecide;
    std::function<void(UrlDownload&)> afterFirstData;
    std::function<void(UrlDownload&, std::uint64_t bytesSoFar)> afterData;
    std::string destinationFolder() const { return folder_; }

    void downloadDidReceiveResponse(UrlDownload& download, const platform::UrlResponse& response) override {
        record("response " + std::to_string(response.statusCode));
        if (afterResponse) afterResponse(download);
    }
    void downloadDecideDestination(UrlDownload& download, const std::string& name) override {
        record("decide " + name);
        download.setDestination(folder_ + "/" + name, true);
        // Called after setDestination(), so the hook finds a download that already has its
        // destination.
        if (afterDecide) afterDecide(download);
    }
    void downloadDidCreateDestination(UrlDownload&, const std::string& path) override { record("created " + path); }
    void downloadDidReceiveData(UrlDownload& download, std::uint64_t length) override {
        // Neighbouring data events share one entry because their number varies with timing. The
        // bytes are still counted for each.
        if (events.empty() || events.back() != "data") record("data");
        // Must be read before length is added: for two events of 1024 bytes it is true at 0 and
        // false at 1024.
        const bool first = bytes == 0;
        bytes += length;
        if (first && afterFirstData) afterFirstData(download);
        if (afterData) afterData(download, bytes);
    }
    void downloadDidFinish(UrlDownload&) override { record("finished"); }
    void downloadDidFail(UrlDownload&, const platform::UrlError& error) override {
        record("failed " + std::to_string(error.code));
    }

private:
    void record(const std::string& event) {
        // Stays false after one callback on another thread, however many correct ones follow.
        allOnStartingThread = allOnStartingThread && std::this_thread::get_id() == startingThread_;
        events.push_back(event);
    }

    std::string folder_;
    // Taken when the delegate is built, so it has to be built on the thread whose loop will
    // receive the events.
    std::thread::id startingThread_ = std::this_thread::get_id();
};

// Runs the loop; answers false when it had to be stopped after the limit.
bool RunAtMost(const std::shared_ptr<RunLoop>& loop, std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool stoppedByWatchdog = false;
    // The watchdog sleeps until finished is set or the limit passes, and in the second case stops
    // the loop from outside. It has to start before run(), which blocks this thread.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate is checked under the lock before sleeping and after waking, so neither an
        // early finish nor a spurious wake-up is misread.
        if (!done.wait_for(lock, limit, [&] { return finished; })) {
            stoppedByWatchdog = true;
            loop->stop();
        }
    });
    loop->run();
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the watchdog cannot check the flag, miss the change and then
        // sleep through the notification.
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    // Read without the lock, which is fine because join() has made the watchdog's writes visible.
    return !stoppedByWatchdog;
}

// Lists one level without descending, in no fixed order, so it suits the question whether anything
// is left.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class UrlDownloadTest : public testing::Test {
protected:
    // /slow needs about 20 seconds for its 1000 pieces, longer than any limit used here, so a test
    // that ends in time must have cut it short. /trickle is done after about 40 ms.
    void SetUp() override {
        auto& http = server_.server();
        http.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"big.bin\"");
            response.set_content(testsupport::PatternBody(kBigSize), "application/octet-stream");
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such file", "text/plain");
        });
        http.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        server_.serveSlowly("/slow", 1000, 1024, 20ms);
        server_.serveSlowly("/trickle", kTricklePieces, kTricklePieceSize, 5ms);
        server_.start();
    }

    platform::UrlRequest requestFor(const std::string& path) const {
        return testsupport::RequestFor(server_.url(path));
    }

    LoopbackServer server_;
    testsupport::TemporaryFolder folder_;
    // Declared after folder_, whose path it takes when it is built.
    RecordingDelegate delegate_{folder_.path()};
};

TEST_F(UrlDownloadTest, EventsArriveInOrderOnTheStartingThreadsLoop) {
    auto loop = RunLoop::Current();
    auto download = UrlDownload::Start(requestFor("/big"), delegate_, loop);
    ASSERT_TRUE(download);
    ASSERT_TRUE(RunAtMost(loop, 10s));
    const std::string path = folder_.path() + "/big.bin";
    // An exact list, so an extra, missing or misplaced event fails. "data" appears once although 4
    // MiB arrive in many pieces.
    EXPECT_EQ(delegate_.events,
              (std::vector<std::string>{"response 200", "decide big.bin", "created " + path, "data", "finished"}));
    EXPECT_TRUE(delegate_.allOnStartingThread);
    EXPECT_EQ(delegate_.bytes, kBigSize);
    EXPECT_EQ(testsupport::ReadFile(path), testsupport::PatternBody(kBigSize));
}

TEST_F(UrlDownloadTest, ObserverSeesEveryWrittenPieceInOrderOnTheTransferThread) {
    std::string observed;
    bool onStartingThread = false;
    const auto startingThread = std::this_thread::get_id();
    // The observer is attached while the destination is being decided, before data is written, so
    // it misses no piece.
    delegate_.afterDecide = [&](UrlDownload& download) {
        download.observeData([&](const char* data, std::size_t length) {
            observed.append(data, length);
            // Set if even one piece comes on the starting thread. It starts as false, so the size
            // check above the final EXPECT is what proves that the observer ran.
            onStartingThread = onStartingThread || std::this_thread::get_id() == startingThread;
        });
    };
    auto loop = RunLoop::Current();
    // The returned pointer is dropped at the end of this statement, and the download carries on
    // without it.
    ASSERT_TRUE(UrlDownload::Start(requestFor("/trickle"), delegate_, loop));
    ASSERT_TRUE(RunAtMost(loop, 10s));
    ASSERT_EQ(delegate_.events.back(), "finished");
    EXPECT_EQ(observed, testsupport::ReadFile(folder_.path() + "/trickle"));
    EXPECT_EQ(observed.size(), kTricklePieces * kTricklePieceSize);
    EXPECT_FALSE(onStartingThread);
}

TEST_F(UrlDownloadTest, EventsComeToTheLoopOfAnotherStartingThread) {
    std::vector<std::string> events;
    bool allOnStartingThread = false;
    std::thread starter([&] {
        // Delegate and loop both belong to this new thread. No loop is passed to Start, so the
        // events have to come to the thread's own one.
        RecordingDelegate delegate(folder_.path());
        auto download = UrlDownload::Start(requestFor("/big"), delegate);
        RunAtMost(RunLoop::Current(), 10s);
        // Copied out because the delegate goes when the thread's function returns. The test reads
        // the copies after join().
        events = delegate.events;
        allOnStartingThread = delegate.allOnStartingThread;
    });
    starter.join();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "finished");
    EXPECT_TRUE(allOnStartingThread);
}

TEST_F(UrlDownloadTest, DownloadOutlivesItsOwnersReference) {
    auto loop = RunLoop::Current();
    // Nothing holds the download after this line, so reaching "finished" shows that it keeps
    // itself alive while it runs.
    ASSERT_TRUE(UrlDownload::Start(requestFor("/big"), delegate_, loop));
    ASSERT_TRUE(RunAtMost(loop, 10s));
    ASSERT_FALSE(delegate_.events.empty());
    EXPECT_EQ(delegate_.events.back(), "finished");
}

TEST_F(UrlDownloadTest, CancelInTheResponseSendsNothingMoreAndLeavesTheLoop) {
    // Cancels from within a callback, on the loop's own thread, before a destination has been
    // asked for. So no "decide" may follow and no file may exist.
    delegate_.afterResponse = [](UrlDownload& download) { download.cancel(); };
    auto loop = RunLoop::Current();
    auto download = UrlDownload::Start(requestFor("/missing"), delegate_, loop);
    ASSERT_TRUE(RunAtMost(loop, 5s)) << "the cancelled download kept the loop running";
    EXPECT_EQ(delegate_.events, (std::vector<std::string>{"response 404"}));
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST_F(UrlDownloadTest, CancelFromAnotherThreadStopsTheTransferAndRemovesThePartialFile) {
    auto loop = RunLoop::Current();
    std::thread canceller;
    delegate_.afterFirstData = [&](UrlDownload& download) {
        // The thread takes a shared reference of its own, so the download cannot be destroyed
        // beneath cancel() even if the loop is done with it first.
        canceller = std::thread([shared = download.shared_from_this()] { shared->cancel(); });
    };
    auto download = UrlDownload::Start(requestFor("/slow"), delegate_, loop);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunAtMost(loop, 5s));
    canceller.join();
    // Far below the 20 seconds of a full /slow, so the transfer was really broken off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // At least response, decide, created and data, which shows that a partial file had been made
    // and then removed.
    ASSERT_GE(delegate_.events.size(), 4u);
    EXPECT_EQ(delegate_.events.back(), "data");  // neither finished nor failed
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST_F(UrlDownloadTest, CancelFromAnotherThreadDuringTheLastDataHoldsBackTheEnd) {
    delegate_.afterData = [](UrlDownload& download, std::uint64_t bytesSoFar) {
        // At 8192 bytes the last data is being reported and the end is next. Joining inside the
        // callback makes sure that cancel() has returned before the callback does, and keeps the
        // captured reference valid. It also needs cancel() not to wait for the running callback,
        // or both would hang.
        if (bytesSoFar == kTricklePieces * kTricklePieceSize) std::thread([&] { download.cancel(); }).join();
    };
    auto loop = RunLoop::Current();
    auto download = UrlDownload::Start(requestFor("/trickle"), delegate_, loop);
    ASSERT_TRUE(RunAtMost(loop, 5s));
    ASSERT_FALSE(delegate_.events.empty());
    EXPECT_EQ(delegate_.events.back(), "data");  // neither finished nor failed
    // The file goes even though its content had arrived in full.
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST_F(UrlDownloadTest, RedirectToAFileAddressFailsBeforeAnyResponse) {
    auto loop = RunLoop::Current();
    auto download = UrlDownload::Start(requestFor("/to-file"), delegate_, loop);
    ASSERT_TRUE(RunAtMost(loop, 5s));
    // The server's redirect answer is not reported as a response, and its file address is refused
    // before anything is read from it.
    EXPECT_EQ(delegate_.events,
              (std::vector<std::string>{"failed " + std::to_string(platform::kUrlErrorUnsupportedProtocol)}));
}

TEST_F(UrlDownloadTest, DestinationThatCannotBeCreatedFails) {
    // The parent folders do not exist. setDestination() takes the path all the same, and the
    // failure comes later as an event, with no "created" before it.
    RecordingDelegate delegate(folder_.path() + "/no/such/folder");
    auto loop = RunLoop::Current();
    auto download = UrlDownload::Start(requestFor("/big"), delegate, loop);
    ASSERT_TRUE(RunAtMost(loop, 5s));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"response 200", "decide big.bin",
                                                         "failed " + std::to_string(platform::kUrlErrorWriteFailed)}));
}

// A download longer than the caller takes: refused at the response when its
// length is announced (no file is made), else as soon as the bytes show it, and
// the partial file goes.
TEST_F(UrlDownloadTest, BodyLongerThanTheLimitFailsBeforeItFillsTheDisk) {
    // /big is 4194304 bytes long. /slow would send 1024000, and reaches the limit of 65536 after
    // 64 pieces, a little over a second in, so the 65th is too many.
    for (const char* path : {"/big", "/slow"}) {
        SCOPED_TRACE(path);
        RecordingDelegate delegate(folder_.path());
        platform::UrlRequest request = requestFor(path);
        request.maxBodyLength = 64 * 1024;
        auto loop = RunLoop::Current();
        auto download = UrlDownload::Start(request, delegate, loop);
        ASSERT_TRUE(RunAtMost(loop, 10s));
        ASSERT_FALSE(delegate.events.empty());
        EXPECT_EQ(delegate.events.back(), "failed " + std::to_string(platform::kUrlErrorTooLarge));
        // Data past the limit must not be reported to the delegate either, not even as part of the
        // last piece.
        EXPECT_LE(delegate.bytes, 64u * 1024);
        // Checked in both rounds, which share the folder, so a file left by the first would fail
        // here before the second begins.
        EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{});
    }
}

// Start answers with an empty pointer instead of a "failed" event, so callers have to check what
// it returns.
TEST(UrlDownloadStart, RequestWithoutAddressMakesNoDownload) {
    RecordingDelegate delegate("/nonexistent");
    EXPECT_FALSE(UrlDownload::Start(platform::UrlRequest{}, delegate));
}

}  // namespace
