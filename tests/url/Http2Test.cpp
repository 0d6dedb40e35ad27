// HTTP/2 end to end: nginx on 127.0.0.1 offers it over TLS, with a certificate
// of a company's own authority that the process is told to trust besides the
// system's. nginx logs each request's connection and protocol.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Url.h"
#include "platform/UrlGatheredRequest.h"
#include "platform/UrlTrust.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

using namespace std::chrono_literals;

namespace {

// execl() does not search PATH, so the full path is needed.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// A failed ASSERT returns from this function alone and needs it to return void; the caller goes
// on, with the test already marked as failed.
void Openssl(const std::vector<std::string>& arguments) {
    const auto result = testsupport::RunProgram(kOpenssl, arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

// A certificate authority of its own and a certificate for 127.0.0.1 that it signed.
void MakeCompanyCertificates(const testsupport::TemporaryFolder& folder) {
    // With -x509 the output is a self-signed certificate, not a request. -nodes leaves the key
    // without a passphrase, so no step stops to ask for one.
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Corvana Test Company CA",
             "-keyout", folder / "ca.key", "-out", folder / "ca.pem"});
    // This makes just a request with its key; the authority signs it in the last step.
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", folder / "server.key", "-out",
             folder / "server.csr"});
    // The client reaches the server by address, so the certificate must name the address as an IP
    // entry. It goes in through -extfile when signing, as the request carries no such entry.
    testsupport::WriteFile(folder / "server.ext", "subjectAltName=IP:127.0.0.1\n");
    Openssl({"x509", "-req", "-in", folder / "server.csr", "-CA", folder / "ca.pem", "-CAkey", folder / "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", folder / "server.ext", "-out", folder / "server.pem"});
}

// nginx in the foreground, one process, everything it writes in the folder.
class Nginx {
public:
    // Writes the site and the configuration, starts nginx and returns once the port accepts
    // connections or the attempts are used up. The certificate files must already be in the
    // folder.
    Nginx(const testsupport::TemporaryFolder& folder, int port) : folder_(folder) {
        std::filesystem::create_directory(folder / "www");
        testsupport::WriteFile(folder / "www/feed.txt", "1.0.0.2");
        const std::string f = folder.path() + "/";
        // Without these two settings nginx would move to the background or start a worker, and
        // pid_ would no longer be the one process to stop.
        std::string config = "daemon off; master_process off; pid " + f + "nginx.pid;\nerror_log " + f +
                             "error.log;\nevents {}\nhttp {\n"
                             "  log_format seen '$connection $server_protocol $request_uri';\n"
                             "  access_log " +
                             f + "access.log seen;\n";
        // nginx creates these folders at start. Their default places usually belong to the system,
        // where an ordinary user may not write.
        for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            config += std::string("  ") + temporary + "_temp_path " + f + temporary + ";\n";
        }
        config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n    ssl_certificate " + f +
                  "server.pem;\n    ssl_certificate_key " + f + "server.key;\n    root " + f + "www;\n  }\n}\n";
        testsupport::WriteFile(folder / "nginx.conf", config);
        pid_ = ::fork();
        // The child becomes nginx. If that fails it leaves through _exit(), so that it does not
        // run the test program's exit handlers or go on with the tests.
        if (pid_ == 0) {
            ::execl(kNginx, kNginx, "-p", folder.path().c_str(), "-c", (folder / "nginx.conf").c_str(), nullptr);
            ::_exit(127);
        }
        // Waits in steps of 10 ms, about 5 s in all for 500 attempts. Running out raises no error
        // here; the requests made later fail instead.
        for (int attempt = 0; attempt < 500 && !testsupport::LoopbackPortAccepts(port); ++attempt)
            std::this_thread::sleep_for(10ms);
    }
    ~Nginx() {
        // After a failed fork pid_ is -1, and kill() with -1 would signal every process the user
        // may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would stop and wait for the same process a second time.
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // "connection protocol path", one line a request.
    std::vector<std::string> seen() const {
        std::vector<std::string> lines;
        std::ifstream log(folder_ / "access.log");
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
    std::string errors() const { return testsupport::ReadFile(folder_ / "error.log"); }

private:
    // A reference, so the folder must outlive this object; the test declares the folder first, and
    // it is therefore removed after nginx has ended.
    const testsupport::TemporaryFolder& folder_;
    pid_t pid_ = -1;
};

TEST(Http2, RequestsToAServerThatOffersItSpeakItOverOneConnection) {
    ASSERT_EQ(::access(kNginx, X_OK), 0) << "nginx is missing: install the Debian package nginx-light";
    ASSERT_EQ(::access(kOpenssl, X_OK), 0) << "openssl is missing: install the Debian package openssl";
    testsupport::TemporaryFolder folder;
    MakeCompanyCertificates(folder);
    const int port = testsupport::ClosedLoopbackPort();
    Nginx nginx(folder, port);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/feed.txt";

    // Before the company's authority is trusted its certificate is refused.
    const auto refused = platform::SendSynchronousRequest(testsupport::RequestFor(url));
    // The error is dereferenced next, so its absence has to end the test here.
    ASSERT_TRUE(refused.error) << "the system does not know the company's authority";
    EXPECT_EQ(refused.error->code, platform::kUrlErrorPeerNotVerified) << refused.error->description;

    // Trust holds for the process from here on, so the refused request has to come first.
    ASSERT_TRUE(platform::TrustCertificateAuthoritiesToo(folder / "ca.pem"));
    for (int request = 0; request < 3; ++request) {
        const auto answer = platform::SendSynchronousRequest(testsupport::RequestFor(url));
        ASSERT_FALSE(answer.error) << answer.error->description << "\n" << nginx.errors();
        ASSERT_TRUE(answer.response);
        EXPECT_EQ(answer.response->statusCode, 200);
        EXPECT_EQ(answer.body, "1.0.0.2");
    }
    std::this_thread::sleep_for(100ms);  // nginx writes its log line after the answer
    const std::vector<std::string> seen = nginx.seen();
    // Three lines for the three answered requests: the refused one broke off in the TLS handshake
    // and never reached the access log.
    ASSERT_EQ(seen.size(), 3u) << nginx.errors();
    // The number is taken from the first line rather than fixed, because the port probes and the
    // refused request used up connection numbers before. If it is 7, each line must read "7
    // HTTP/2.0 /feed.txt".
    const std::string connection = seen.front().substr(0, seen.front().find(' '));
    for (const std::string& line : seen) {
        EXPECT_EQ(line, connection + " HTTP/2.0 /feed.txt") << "one connection, HTTP/2";
    }
}

TEST(Http2, AFileWithoutCertificatesIsNotTaken) {
    testsupport::TemporaryFolder folder;
    // The file can be read but holds no certificate; the second path does not exist. Both must be
    // reported as false.
    testsupport::WriteFile(folder / "empty.pem", "no certificate here\n");
    EXPECT_FALSE(platform::TrustCertificateAuthoritiesToo(folder / "empty.pem"));
    EXPECT_FALSE(platform::TrustCertificateAuthoritiesToo(folder / "missing.pem"));
}

}  // namespace
