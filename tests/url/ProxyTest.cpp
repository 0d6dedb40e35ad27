// Requests through the customer's proxy, a real tinyproxy on 127.0.0.1: named
// by a PAC file (as the desktop's settings or WPAD name one, read through
// libproxy), or by the environment with the credentials it asks for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/UrlGatheredRequest.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

// posix_spawn gets no environment by itself, so this array is handed on and tinyproxy starts with
// the variables of the test process.
extern char** environ;

using namespace std::chrono_literals;
using platform::SendSynchronousRequest;
using testsupport::LoopbackServer;
using testsupport::RequestFor;
using testsupport::ScopedEnvironment;

namespace {

// Both constants go into the proxy's configuration and into address(), so the two sides agree.
// address() does not percent-encode them, so they must stay free of characters with a meaning in a
// URL, such as ':' or '@'.
constexpr const char* kUser = "corvana";
constexpr const char* kPassword = "s3cret";

// tinyproxy in the foreground on a free port, asking for credentials when told to.
class Tinyproxy {
public:
    // Picks a port on which nothing listens, writes the configuration for it, starts the child and
    // returns once the port accepts connections, so a test can send its request straight away.
    Tinyproxy(const std::string& folder, bool asksForCredentials) : port_(testsupport::ClosedLoopbackPort()) {
        const std::string configuration = folder + "/tinyproxy.conf";
        std::string text = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n";
        if (asksForCredentials) text += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
        testsupport::WriteFile(configuration, text);
        std::vector<std::string> arguments{"/usr/bin/tinyproxy", "-d", "-c", configuration};
        // The pointers lead into the strings of arguments, which must not change or go away before
        // the spawn. The closing nullptr marks the end of the array for the child.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order added: stderr is opened on the log first, then
        // stdout is made a copy of it. Swapped, stdout would keep the test's own stream.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder + "/tinyproxy.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A throw here leaves the object unbuilt, so the destructor does not run and kill() is not
        // reached with the initial -1, which would signal far more than one process.
        if (spawned != 0) throw std::runtime_error("cannot start tinyproxy (scripts/packages.sh test installs it)");
        // The spawn returns before tinyproxy listens, so the port is tried up to 500 times with 10
        // ms between tries, about five seconds.
        for (int wait = 0; wait < 500 && !testsupport::LoopbackPortAccepts(port_); ++wait)
            std::this_thread::sleep_for(10ms);
    }
    // The wait after the signal reaps the child, so it is gone before the fixture's folder with
    // its configuration and log is. With -d the proxy stays in the foreground, so pid_ is the
    // process to end.
    ~Tinyproxy() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return port_; }
    std::string address(bool withCredentials) const {
        const std::string credentials = withCredentials ? std::string(kUser) + ":" + kPassword + "@" : "";
        return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
    }

private:
    int port_;
    pid_t pid_ = -1;
};

// No proxy from the environment of whoever runs the tests.
class ProxyTest : public testing::Test {
protected:
    void SetUp() override {
        auto& http = server_.server();
        // Answers which proxy, if any, the request came through.
        const auto answerVia = [](const httplib::Request& request, httplib::Response& response) {
            // A proxy adds a Via header that names itself. Without that header the value is empty
            // and the body is just "via ", which is how a direct request is recognised.
            response.set_content("via " + request.get_header_value("Via"), "text/plain");
        };
        http.Get("/feed/version", answerVia);
        http.Get("/direct/version", answerVia);
        server_.start();
    }

    void servePacFile(int proxyPort) {
        pacFile_ =
            "function FindProxyForURL(url, host) {\n"
            "  if (shExpMatch(url, \"*/feed/*\")) return \"PROXY 127.0.0.1:" +
            std::to_string(proxyPort) +
            "\";\n"
            "  return \"DIRECT\";\n"
            "}\n";
        server_.server().Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(pacFile_, "application/x-ns-proxy-autoconfig");
        });
    }

    // Gives status and body as one text, such as "200 via ", or nothing when the transfer failed.
    // An HTTP error status is still an answer here, which the 407 test relies on.
    std::optional<std::string> fetch(const std::string& path) {
        const auto result = SendSynchronousRequest(RequestFor(server_.url(path)));
        if (result.error || !result.response) return std::nullopt;
        return std::to_string(result.response->statusCode) + " " + result.body;
    }

    testsupport::TemporaryFolder folder_;
    // Built before the test body runs, so a test's own http_proxy is set after the clearing and
    // undone before the old values return. The no_proxy names are cleared too, since they could
    // exempt 127.0.0.1. The pointers are needed because ScopedEnvironment cannot be copied.
    std::vector<std::unique_ptr<ScopedEnvironment>> cleared_ = [] {
        std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            cleared.push_back(std::make_unique<ScopedEnvironment>(name, nullptr));
        }
        return cleared;
    }();
    LoopbackServer server_;
    std::string pacFile_;
};

TEST_F(ProxyTest, PacFileSendsEachRequestWhereItSays) {
    const Tinyproxy proxy(folder_.path(), false);
    servePacFile(proxy.port());
    // The "pac+" prefix tells libproxy that the address is that of a PAC file and not of a proxy.
    const ScopedEnvironment configuration("http_proxy", ("pac+" + server_.url("/proxy.pac")).c_str());
    const auto throughProxy = fetch("/feed/version");
    ASSERT_TRUE(throughProxy);
    EXPECT_NE(throughProxy->find("tinyproxy"), std::string::npos) << *throughProxy;
    // The exact text proves that no Via header was added on the direct route.
    EXPECT_EQ(fetch("/direct/version"), "200 via ");
}

TEST_F(ProxyTest, CredentialsInTheProxysAddressAreGivenWhenItAsks) {
    const Tinyproxy proxy(folder_.path(), true);
    const ScopedEnvironment named("http_proxy", proxy.address(true).c_str());
    const auto answer = fetch("/feed/version");
    ASSERT_TRUE(answer);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(answer->rfind("200 via ", 0), 0u) << *answer;
    EXPECT_NE(answer->find("tinyproxy"), std::string::npos) << *answer;
}

TEST_F(ProxyTest, ProxyThatWantsCredentialsItWasNotGivenGetsALineOfItsOwn) {
    const Tinyproxy proxy(folder_.path(), true);
    const ScopedEnvironment named("http_proxy", proxy.address(false).c_str());
    // Capturing ends before the first ASSERT, because a failed ASSERT leaves the test at once and
    // would keep stderr captured.
    testing::internal::CaptureStderr();
    const auto answer = fetch("/feed/version");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 3), "407");
    // The log line must name the address that was asked for, not that of the proxy.
    EXPECT_NE(log.find("asked for credentials (407 Proxy Authentication Required) for " + server_.url("/feed/version")),
              std::string::npos)
        << log;
}

}  // namespace
