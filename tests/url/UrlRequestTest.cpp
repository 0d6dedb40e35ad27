/*
 * Sends synchronous URL requests to a loopback HTTP server and checks the body, status, headers,
 * error code or elapsed time that comes back. The fixture registers its routes and then starts the
 * server; a test builds a request for one route, sends it and compares the result. Handlers report
 * back through two fixture members, the User-Agent last seen and a count of bytes sent. The proxy
 * and TLS tests start servers of their own, because they need another kind of peer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "platform/UrlGatheredRequest.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

using namespace std::chrono_literals;
using platform::SendSynchronousRequest;
using platform::UrlRequest;
using testsupport::LoopbackServer;
using testsupport::RequestFor;
using testsupport::ScopedEnvironment;

namespace {

class UrlRequestTest : public testing::Test {
protected:
    // The routes are in place before start() at the end, so a test can send its request at once.
    void SetUp() override {
        auto& http = server_.server();
        http.Get("/version", [this](const httplib::Request& request, httplib::Response& response) {
            userAgent_ = request.get_header_value("User-Agent");
            response.set_content("1.0.0.2", "text/plain");
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such file", "text/plain");
        });
        http.Get("/moved",
                 [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/version"); });
        http.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        http.Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
        http.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            // Announces ten bytes and writes none. The client gets headers and then silence; after
            // the pause, returning false makes the server give up the response.
            response.set_content_provider(10, "text/plain", [this](std::size_t, std::size_t, httplib::DataSink&) {
                server_.pause(5s);
                return false;
            });
        });
        // Ten pieces, 100 ms apart: longer in total than the idle time-out, never
        // idle for as long.
        server_.serveSlowly("/trickle", 10, 1, 100ms);
        // The same for four seconds.
        server_.serveSlowly("/long-trickle", 40, 1, 100ms);
        http.Get("/long", [this](const httplib::Request& request, httplib::Response& response) {
            // The query parameter picks the framing: a Content-Length known beforehand, or chunks
            // whose total the client can't know.
            const bool announced = request.has_param("announced");
            const auto provider = [this](std::size_t offset, httplib::DataSink& sink) {
                // The chunked form has no length to stop at, so done() has to end it. Offsets grow
                // by one piece at a time and land exactly on kLongBody.
                if (offset >= kLongBody) {
                    sink.done();
                    return true;
                }
                const std::string piece(kLongPiece, 'A');
                // A write fails once the client has closed the connection. The count grows after a
                // successful write, so it stays below kLongBody when the client leaves early.
                if (!sink.write(piece.data(), piece.size())) return false;
                longBytesSent_ += piece.size();
                return true;
            };
            if (announced) {
                response.set_content_provider(kLongBody, "text/plain",
                                              [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  return provider(offset, sink);
                                              });
            } else {
                response.set_chunked_content_provider("text/plain", provider);
            }
        });
        server_.start();
    }

    static constexpr std::size_t kLongBody = 10 * 1024 * 1024;
    // Divides kLongBody evenly, into 160 pieces. With another size the last piece would run past
    // the announced length, since the provider ignores how much is still wanted.
    static constexpr std::size_t kLongPiece = 64 * 1024;

    LoopbackServer server_;
    // Set by the /version handler and read after the request has returned.
    std::string userAgent_;
    // Atomic because the client leaves /long early: the provider may still be adding to it while
    // the test reads it.
    std::atomic<std::size_t> longBytesSent_{0};
};

TEST_F(UrlRequestTest, AnswersBodyStatusAndHeadersAndSendsTheUserAgent) {
    UrlRequest request = RequestFor(server_.url("/version"));
    request.setHeader("User-Agent", "Halvessa/1.0.0.0 MacOSX/6.1.0");
    const auto result = SendSynchronousRequest(request);
    ASSERT_FALSE(result.error) << result.error->description;
    // Stops the test here, because the following lines dereference the response.
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.body, "1.0.0.2");
    // The server writes the name as Content-Type, so the lookup must find it in lower case too.
    EXPECT_EQ(result.response->header("content-type"), "text/plain");
    EXPECT_EQ(result.response->expectedContentLength, 7);
    EXPECT_EQ(userAgent_, "Halvessa/1.0.0.0 MacOSX/6.1.0");
}

// The error is kept for failures of the transport. A caller that needs a good answer must check
// the status code as well, since a 404 arrives with its body and no error.
TEST_F(UrlRequestTest, HttpErrorIsAResponseNotAFailure) {
    const auto result = SendSynchronousRequest(RequestFor(server_.url("/missing")));
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 404);
    EXPECT_EQ(result.body, "no such file");
}

TEST_F(UrlRequestTest, FollowsRedirectsBetweenHttpAddresses) {
    const auto result = SendSynchronousRequest(RequestFor(server_.url("/moved")));
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(result.response->statusCode, 200);
    // The response carries the address that finally answered, not the one asked for. The redirect
    // names just a path, so it has to be resolved against the server's host and port.
    EXPECT_EQ(result.response->url, server_.url("/version"));
    EXPECT_EQ(result.body, "1.0.0.2");
}

struct FailureCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::string url;  // "PORT" is replaced by the server's port
    long code;
};

// Deriving from the plain fixture gives every parameter a fresh server with the same routes.
class UrlRequestFailureTest : public UrlRequestTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(UrlRequestFailureTest, FailsWithTheTransportsCode) {
    std::string url = GetParam().url;
    if (const auto at = url.find("PORT"); at != std::string::npos) url.replace(at, 4, std::to_string(server_.port()));
    // A second placeholder, six characters long, for a port that has to refuse the connection; the
    // fixture's own port would answer.
    if (const auto at = url.find("CLOSED"); at != std::string::npos) {
        url.replace(at, 6, std::to_string(testsupport::ClosedLoopbackPort()));
    }
    const auto result = SendSynchronousRequest(RequestFor(url));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, GetParam().code) << result.error->description;
    EXPECT_FALSE(result.error->description.empty());
}

// The file address is tried directly and as the target of a redirect, because a check of the first
// address alone would let the second through. Both must give the same code.
INSTANTIATE_TEST_SUITE_P(
    Refused, UrlRequestFailureTest,
    testing::Values(FailureCase{"RedirectToFile", "http://127.0.0.1:PORT/to-file",
                                platform::kUrlErrorUnsupportedProtocol},
                    FailureCase{"FileAddress", "file:///etc/passwd", platform::kUrlErrorUnsupportedProtocol},
                    FailureCase{"FtpAddress", "ftp://127.0.0.1:PORT/", platform::kUrlErrorUnsupportedProtocol},
                    FailureCase{"RedirectLoop", "http://127.0.0.1:PORT/loop", platform::kUrlErrorTooManyRedirects},
                    FailureCase{"ClosedPort", "http://127.0.0.1:CLOSED/", platform::kUrlErrorCouldNotConnect}),
    [](const auto& info) { return info.param.name; });

TEST_F(UrlRequestTest, IdleTimeOutEndsAStalledResponse) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = SendSynchronousRequest(RequestFor(server_.url("/stall"), 0.3));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::kUrlErrorTimedOut);
    // Not before the 0.3 s time-out, and well before the route's 5 s pause ends, so it was the
    // client that gave up.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(UrlRequestTest, TimeOutCountsIdleTimeNotTotalTime) {
    UrlRequest request = RequestFor(server_.url("/trickle"), 0.5);
    // Takes the floor speed out of play, so that idle time alone is tested.
    request.minimumBytesPerSecond = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto result = SendSynchronousRequest(request);
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(result.body, testsupport::PatternBody(10));
    // Ten bytes at 100 ms take about a second. Passing the 0.5 s time-out with a whole body shows
    // that it doesn't bound the total.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 500ms);
}

// A byte now and then keeps no request alive: below the floor speed over a
// stretch as long as the time-out, it fails as a stall does.
TEST_F(UrlRequestTest, TransferBelowTheFloorSpeedTimesOut) {
    UrlRequest request = RequestFor(server_.url("/long-trickle"), 0.5);
    // One byte every 100 ms is about 10 bytes per second: far below this floor, yet never idle for
    // 0.5 s.
    request.minimumBytesPerSecond = 100;
    // Two stretches of 0.5 s make about one second. The limit of 2.5 s leaves room for a slow
    // machine and is still short of the four seconds the whole body takes.
    const auto start = std::chrono::steady_clock::now();
    const auto result = SendSynchronousRequest(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::kUrlErrorTimedOut) << result.error->description;
    // The headers carry the first stretch; the second one fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The time-out of 0.5 s stays. The same 10 bytes per second now lie above the floor of 1.
    request.url = server_.url("/trickle");
    request.minimumBytesPerSecond = 1;
    EXPECT_FALSE(SendSynchronousRequest(request).error) << "above the floor it goes on";
}

TEST_F(UrlRequestTest, DeadlineEndsATransferThatIsNeverIdle) {
    UrlRequest request = RequestFor(server_.url("/trickle"), 5.0);
    request.minimumBytesPerSecond = 0;
    // Bounds the whole transfer. The 5 s idle time-out can't fire here and the body needs about a
    // second, so ending within 800 ms must be the deadline's doing.
    request.deadlineSeconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    const auto result = SendSynchronousRequest(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::kUrlErrorTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
}

TEST_F(UrlRequestTest, HugeOrUnreadableTimeOutsAreHarmless) {
    // Far more seconds than an integer count of milliseconds can hold. It must act as a very long
    // wait, not overflow into a short or negative one.
    const auto huge = SendSynchronousRequest(RequestFor(server_.url("/version"), 1e300));
    ASSERT_FALSE(huge.error) << huge.error->description;
    EXPECT_EQ(huge.body, "1.0.0.2");
    // NaN fails every ordered comparison, so it can slip past a plain range check. The stalled
    // route shows that some finite time-out still applies.
    const auto notANumber = SendSynchronousRequest(RequestFor(server_.url("/stall"), std::nan("")));
    ASSERT_TRUE(notANumber.error);
    EXPECT_EQ(notANumber.error->code, platform::kUrlErrorTimedOut);
}

TEST_F(UrlRequestTest, ProxyComesFromTheEnvironment) {
    LoopbackServer proxy;
    std::string seenTarget;
    proxy.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        // A client sends a proxy the absolute address, where an ordinary server gets just the
        // path. The target thus shows how the request was made.
        seenTarget = request.target;
        response.set_content("through the proxy", "text/plain");
    });
    proxy.start();
    const ScopedEnvironment httpProxy("http_proxy", proxy.url("").c_str());
    // An inherited exemption could lead the request past the proxy, so both spellings are
    // overridden.
    const ScopedEnvironment noProxy("no_proxy", nullptr);
    const ScopedEnvironment noProxyUpper("NO_PROXY", nullptr);
    // The .invalid domain is reserved and doesn't resolve, so an answer can come only through the
    // proxy.
    const auto result = SendSynchronousRequest(RequestFor("http://updates.example.invalid/version"));
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(result.body, "through the proxy");
    EXPECT_EQ(seenTarget, "http://updates.example.invalid/version");
}

TEST(UrlRequestTls, UnverifiableCertificateIsRefused) {
    testsupport::TemporaryFolder folder;
    const auto files = testsupport::MakeSelfSignedCertificate(folder.path());
    httplib::SSLServer server(files.certificatePath.c_str(), files.keyPath.c_str());
    server.Get("/",
               [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    // Listening blocks until stop(), hence the thread. The wait below matters for stop() too,
    // which has no effect on a server that isn't running yet.
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    const auto result = SendSynchronousRequest(RequestFor("https://127.0.0.1:" + std::to_string(port) + "/"));
    // Stopping and joining come before the assertions: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the process.
    server.stop();
    serving.join();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::kUrlErrorPeerNotVerified) << result.error->description;
    // The handshake fails before any HTTP is exchanged, so there is no response to report.
    EXPECT_FALSE(result.response);
}

// A longer answer than the caller takes ends the request early, whether its
// length is announced or it comes in pieces of unknown number.
TEST_F(UrlRequestTest, BodyLongerThanTheLimitFailsWithoutBeingReadToItsEnd) {
    for (const char* query : {"?announced=1", ""}) {
        // Both rounds share the counter, so it starts again from zero.
        longBytesSent_ = 0;
        const auto result = SendSynchronousRequest(RequestFor(server_.url("/long") + query), 1024);
        ASSERT_TRUE(result.error) << query;
        EXPECT_EQ(result.error->code, platform::kUrlErrorTooLarge) << query;
        EXPECT_LE(result.body.size(), 1024u) << query;
        // A client that read on and threw the rest away would let all 10 MiB through. The bound is
        // loose because socket buffers take in far more than the 1024 bytes accepted.
        EXPECT_LT(longBytesSent_.load(), kLongBody) << query;
    }
    // The body is exactly seven bytes, so the limit itself is still allowed.
    const auto within = SendSynchronousRequest(RequestFor(server_.url("/version")), 7);
    EXPECT_FALSE(within.error);
    EXPECT_EQ(within.body, "1.0.0.2");
    UrlRequest limited = RequestFor(server_.url("/long?announced=1"));
    // The same limit set on the request instead of passed as an argument.
    limited.maxBodyLength = 1024;
    const auto byTheRequest = SendSynchronousRequest(limited);
    ASSERT_TRUE(byTheRequest.error);
    EXPECT_EQ(byTheRequest.error->code, platform::kUrlErrorTooLarge);
}

}  // namespace
