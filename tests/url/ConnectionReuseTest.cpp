// The process keeps one connection cache for all its transfers: the server
// counts the connections it was asked over (each has its own client port).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/UrlDownload.h"
#include "platform/UrlGatheredRequest.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

using namespace std::chrono_literals;
using platform::SendSynchronousRequest;
using testsupport::LoopbackServer;
using testsupport::RequestFor;

namespace {

constexpr std::size_t kImageSize = 3 * 1024 * 1024;

// A server that writes down over which connection each request came.
class CountingServer {
public:
    CountingServer() {
        auto& http = server_.server();
        http.Get("/version", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_content("1.0.0.2", "text/plain");
        });
        http.Get("/image.dmg", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_content(testsupport::PatternBody(kImageSize), "application/octet-stream");
        });
        // Answers, then closes the connection it was asked over.
        http.Get("/last", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_header("Connection", "close");
            response.set_content("bye", "text/plain");
        });
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return requestsByPort_.size();
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [port, requests] : requestsByPort_) total += requests;
        return total;
    }

private:
    void count(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        ++requestsByPort_[request.remote_port];
        paths_.push_back(request.path);
    }

public:
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, int> requestsByPort_;
    std::vector<std::string> paths_;  // in the order asked
    LoopbackServer server_;
};

class FinishingDelegate : public platform::UrlDownloadDelegate {
public:
    explicit FinishingDelegate(std::string folder) : folder_(std::move(folder)) {}
    bool finished = false;

    void downloadDecideDestination(platform::UrlDownload& download, const std::string& name) override {
        download.setDestination(folder_ + "/" + name, true);
    }
    void downloadDidFinish(platform::UrlDownload&) override { end(true); }
    void downloadDidFail(platform::UrlDownload&, const platform::UrlError&) override { end(false); }

private:
    void end(bool success) {
        finished = success;
        platform::RunLoop::Current()->stop();
    }
    std::string folder_;
};

// Chooses the destination only once the answer of an earlier request is in,
// as the launcher waits for the release manifest before it writes the package.
class WaitingDelegate : public FinishingDelegate {
public:
    WaitingDelegate(std::string folder, std::future<platform::UrlResult>& earlier)
        : FinishingDelegate(std::move(folder)), earlier_(earlier) {}

    void downloadDecideDestination(platform::UrlDownload& download, const std::string& name) override {
        earlier_.wait();
        FinishingDelegate::downloadDecideDestination(download, name);
    }

private:
    std::future<platform::UrlResult>& earlier_;
};

// One download into folder on a thread of its own, as the launcher's worker
// makes it; with earlier, its destination waits for that answer.
bool DownloadOnAThreadOfItsOwn(const std::string& url, const std::string& folder,
                               std::future<platform::UrlResult>* earlier = nullptr) {
    bool finished = false;
    std::thread worker([&] {
        std::optional<FinishingDelegate> plain;
        std::optional<WaitingDelegate> waiting;
        FinishingDelegate& delegate =
            earlier ? static_cast<FinishingDelegate&>(waiting.emplace(folder, *earlier)) : plain.emplace(folder);
        auto loop = platform::RunLoop::Current();
        auto download = platform::UrlDownload::Start(RequestFor(url), delegate, loop);
        if (!download) return;
        loop->run();
        finished = delegate.finished;
    });
    worker.join();
    return finished;
}

std::optional<std::string> Fetch(const std::string& url) {
    const auto result = SendSynchronousRequest(RequestFor(url));
    if (result.error || !result.response || result.response->statusCode != 200) return std::nullopt;
    return result.body;
}

TEST(ConnectionReuse, EveryRequestOfTheProcessToOneServerGoesOverOneConnection) {
    CountingServer server;
    testsupport::TemporaryFolder folder;
    // The version check on one thread, the download on a second, the signature
    // request on a third, and a last look from the first again.
    EXPECT_EQ(Fetch(server.url("/version")), "1.0.0.2");
    ASSERT_TRUE(DownloadOnAThreadOfItsOwn(server.url("/image.dmg"), folder.path()));
    std::optional<std::string> signature;
    std::thread([&] { signature = Fetch(server.url("/version")); }).join();
    EXPECT_EQ(signature, "1.0.0.2");
    EXPECT_EQ(Fetch(server.url("/version")), "1.0.0.2");

    EXPECT_EQ(testsupport::ReadFile(folder.path() + "/image.dmg"), testsupport::PatternBody(kImageSize));
    EXPECT_EQ(server.requests(), 4);
    EXPECT_EQ(server.connections(), 1u);
}

// The launcher asks for the release manifest and, at once, for the package,
// whose first byte it writes only once the manifest is in: over HTTP/1.1 both
// take turns on the connection it already holds, the first started first.
TEST(ConnectionReuse, RequestStartedAsynchronouslyGoesOverTheConnectionHeldAndBeforeLaterOnes) {
    CountingServer server;
    testsupport::TemporaryFolder folder;
    EXPECT_EQ(Fetch(server.url("/version")), "1.0.0.2");
    std::future<platform::UrlResult> manifest = platform::SendAsynchronousRequest(RequestFor(server.url("/version")));
    ASSERT_TRUE(DownloadOnAThreadOfItsOwn(server.url("/image.dmg"), folder.path(), &manifest));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/version", "/version", "/image.dmg"}));
    EXPECT_EQ(server.connections(), 1u) << "no more connections than servers";
}

TEST(ConnectionReuse, EachServerHasItsOwnConnectionAndAClosedOneIsReplaced) {
    CountingServer first;
    CountingServer second;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Fetch(first.url("/version")), "1.0.0.2");
        EXPECT_EQ(Fetch(second.url("/version")), "1.0.0.2");
    }
    EXPECT_EQ(first.connections(), 1u);
    EXPECT_EQ(second.connections(), 1u);

    // The server ends the connection after this answer: the next request opens a new one.
    EXPECT_EQ(Fetch(first.url("/last")), "bye");
    EXPECT_EQ(Fetch(first.url("/version")), "1.0.0.2");
    EXPECT_EQ(Fetch(first.url("/version")), "1.0.0.2");
    EXPECT_EQ(first.requests(), 6);
    EXPECT_EQ(first.connections(), 2u);
}

}  // namespace
