// corvana-update-server: serves one folder over HTTP on 127.0.0.1.
//
//   corvana-update-server --root DIR [--port N] [--address A] [--log-client-ports yes]
//                         [--keep-alive-seconds S]
//
// With port 0 (the default) a free port is chosen. Once the server accepts
// connections, the first line on standard output is "listening on 127.0.0.1:N".
// Each request is logged on standard error as "GET /path 200", or with
// --log-client-ports as "GET /path 200 client-port P": the requests over one
// connection name the same port. --address listens on another of the machine's
// addresses (a benchmark's network namespace). --keep-alive-seconds keeps an
// idle connection open that long (5 by default), for up to 1000 requests, as a
// production server does (nginx: 75 s).

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "FolderServer.h"
#include "platform/StandardOptions.h"

namespace {

struct Options {
    std::string root;
    int port = 0;
    std::string address = "127.0.0.1";
    bool logClientPorts = false;
    std::optional<int> keepAliveSeconds;
};

int Usage() {
    std::cerr << "usage: corvana-update-server --root DIR [--port N] [--address A] [--log-client-ports yes]"
                 " [--keep-alive-seconds S]\n";
    return 2;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (argument == "--root") {
            options.root = value;
        } else if (argument == "--address") {
            options.address = value;
        } else if (argument == "--log-client-ports" && value == "yes") {
            options.logClientPorts = true;
        } else if (argument == "--keep-alive-seconds") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 3600) return std::nullopt;
            options.keepAliveSeconds = static_cast<int>(seconds);
        } else if (argument == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
            options.port = static_cast<int>(port);
        } else {
            return std::nullopt;
        }
    }
    if (options.root.empty()) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const platform::ProgramDescription program{
        "corvana-update-server", CORVANA_PRODUCT_VERSION_TEXT,
        "serves a folder of update files on the loopback address, for trying updates",
        "usage: corvana-update-server --root DIR [--port N]\n"};
    if (platform::AnswerStandardOption(argc, argv, program)) return 0;
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return Usage();

    httplib::Server server;
    if (options->keepAliveSeconds) {
        constexpr std::size_t kRequestsPerConnection = 1000;
        server.set_keep_alive_timeout(*options->keepAliveSeconds);
        server.set_keep_alive_max_count(kRequestsPerConnection);
    }
    updateserver::FolderServer(options->root).install(server);
    server.set_logger(
        [clientPorts = options->logClientPorts](const httplib::Request& request, const httplib::Response& response) {
            std::cerr << request.method << " " << request.path << " " << response.status;
            if (clientPorts) std::cerr << " client-port " << request.remote_port;
            std::cerr << std::endl;
        });

    const char* host = options->address.c_str();
    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port(host);
        if (port <= 0) {
            std::cerr << "cannot listen on " << host << "\n";
            return 1;
        }
    } else if (!server.bind_to_port(host, port)) {
        std::cerr << "cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    std::cout << "listening on " << host << ":" << port << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
