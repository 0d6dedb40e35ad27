#include "tests/url/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testsupport {

// An idle connection is given up after one second, so a client that keeps it open does not occupy
// a server thread for long.
LoopbackServer::LoopbackServer() { server_.set_keep_alive_timeout(1); }

void LoopbackServer::start() {
    // Binding happens on the caller's thread, so the port is known and a failure can be thrown
    // before the server thread exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored by a server that is not running yet.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    // Set before stop(), so that a slow answer waiting in pause() gives up and the join does not
    // have to sit through the rest of its body.
    stopping_ = true;
    server_.stop();
    // The thread is not joinable if start() was never called or threw.
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The body has pieces * pieceSize bytes, and one piece is sent after each interval: 4 pieces of
// 1000 bytes every 50 ms take about 200 ms.
void LoopbackServer::serveSlowly(const std::string& path, std::size_t pieces, std::size_t pieceSize,
                                 std::chrono::milliseconds interval) {
    server_.Get(path, [=, this](const httplib::Request&, httplib::Response& response) {
        // The provider runs after this handler has returned, so it shares ownership of the body.
        const auto body = std::make_shared<std::string>(PatternBody(pieces * pieceSize));
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [=, this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // Offsets advance by whole pieces, so the last write
                                          // ends exactly at the end of the body. False from
                                          // pause() or write() breaks off the answer.
                                          return pause(interval) && sink.write(body->data() + offset, pieceSize);
                                      });
    });
}

// Sleeps in short steps to notice stopping_ soon, and returns false if the wait was cut short.
bool LoopbackServer::pause(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping_;
}

UpdateServerProcess::UpdateServerProcess(const std::string& tool, const std::string& root) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made as its standard output
    // does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Port 0 leaves the choice to the system, so the port has to be read from the tool's first
    // output line.
    std::vector<std::string> arguments{tool, "--root", root, "--port", "0"};
    // The pointers lead into the strings of arguments, which must stay unchanged until the process
    // is started.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + tool);
    }
    // The parent's write end is closed by now, so read() reports the end if the tool exits without
    // printing a line, instead of blocking.
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') banner_ += c;
    ::close(pipeFds[0]);
    const auto colon = banner_.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(banner_.c_str() + colon + 1);
}

UpdateServerProcess::~UpdateServerProcess() {
    // With 0 or a negative number kill() would reach a group of processes instead of one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string UpdateServerProcess::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

SelfSignedCertificate MakeSelfSignedCertificate(const std::string& folder) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate) throw std::runtime_error("cannot make a certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // Valid for 3600 seconds from now, long enough for a test run.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    // The name belongs to the certificate and must not be freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Issuer and subject are the same and the key signs itself. Signing comes last, as it covers
    // the fields set before.
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());

    SelfSignedCertificate files{folder + "/certificate.pem", folder + "/key.pem"};
    std::unique_ptr<FILE, decltype(&std::fclose)> certificateFile(std::fopen(files.certificatePath.c_str(), "w"),
                                                                  &std::fclose);
    std::unique_ptr<FILE, decltype(&std::fclose)> keyFile(std::fopen(files.keyPath.c_str(), "w"), &std::fclose);
    if (!certificateFile || !keyFile) throw std::runtime_error("cannot write the certificate");
    PEM_write_X509(certificateFile.get(), certificate.get());
    // No cipher is given, so the key can be loaded without a passphrase. Both files are flushed
    // and closed on return, before the caller uses the paths.
    PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return files;
}

// Binds to port 0, reads back the port the system chose and closes the socket. It never listened,
// so connecting to that port is refused as long as no one else takes it.
int ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The probe closes its connection at once without sending anything.
bool LoopbackPortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

platform::UrlRequest RequestFor(const std::string& url, double timeoutSeconds) {
    platform::UrlRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

// Repeats the ten digits, so 12 bytes are "012345678901". Lost or shifted bytes show in a
// comparison.
std::string PatternBody(std::size_t length) {
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<char>('0' + i % 10);
    return body;
}

}  // namespace testsupport
