#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/Url.h"

namespace testsupport {

// An HTTP server on 127.0.0.1 inside the test process. Add handlers through
// server(), then start(); the destructor stops it. Handlers that stall should
// give up once stopping() is true.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    bool stopping() const { return stopping_; }
    // GET path answers PatternBody(pieces * pieceSize), one piece per interval.
    void serveSlowly(const std::string& path, std::size_t pieces, std::size_t pieceSize,
                     std::chrono::milliseconds interval);
    // Waits up to the limit, in small steps, and answers false when stopping.
    bool pause(std::chrono::milliseconds limit) const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The loopback update server tool as a child process on a free port.
class UpdateServerProcess {
public:
    UpdateServerProcess(const std::string& tool, const std::string& root);
    ~UpdateServerProcess();  // ends the child
    UpdateServerProcess(const UpdateServerProcess&) = delete;
    UpdateServerProcess& operator=(const UpdateServerProcess&) = delete;

    // The first line the tool printed.
    const std::string& banner() const { return banner_; }
    std::string url(const std::string& path) const;

private:
    int pid_ = -1;
    int port_ = 0;
    std::string banner_;
};

// A self-signed certificate for "localhost" and its key, as PEM files in folder.
struct SelfSignedCertificate {
    std::string certificatePath;
    std::string keyPath;
};
SelfSignedCertificate MakeSelfSignedCertificate(const std::string& folder);

// A port on 127.0.0.1 on which nothing listens.
int ClosedLoopbackPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool LoopbackPortAccepts(int port);

// A request for url with a time-out short enough for tests.
platform::UrlRequest RequestFor(const std::string& url, double timeoutSeconds = 5.0);

// The text "0123...", repeated to the length.
std::string PatternBody(std::size_t length);

}  // namespace testsupport
