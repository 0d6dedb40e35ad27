// corvana-update-server: serves one folder over HTTP on 127.0.0.1.
//
//   corvana-update-server --root DIR [--port N]
//
// With port 0 (the default) a free port is chosen. Once the server accepts
// connections, the first line on standard output is "listening on 127.0.0.1:N".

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

constexpr const char* kHost = "127.0.0.1";

struct Options {
    std::string root;
    int port = 0;
};

int Usage() {
    std::cerr << "usage: corvana-update-server --root DIR [--port N]\n";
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
    updateserver::FolderServer(options->root).install(server);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::cerr << request.method << " " << request.path << " " << response.status << std::endl;
    });

    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port(kHost);
        if (port <= 0) {
            std::cerr << "cannot listen on " << kHost << "\n";
            return 1;
        }
    } else if (!server.bind_to_port(kHost, port)) {
        std::cerr << "cannot listen on " << kHost << ":" << port << "\n";
        return 1;
    }
    std::cout << "listening on " << kHost << ":" << port << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
