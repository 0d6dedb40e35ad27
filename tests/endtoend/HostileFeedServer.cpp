// The feed of a hostile server or mirror, for the end-to-end runs: serves one
// folder over HTTP on 127.0.0.1 as corvana-update-server does, except one path,
// which it answers as an attacker would:
//
//   corvana-hostile-feed --root DIR --port N --attack KIND PATH
//
//   endless      64 KiB pieces for ever, no length announced
//   trickle      one byte a second for ever
//   huge-length  an announced length of 100 GiB, then pieces for ever
//
// Logs "GET <path> <status>" for every request on standard error and prints
// "listening on 127.0.0.1:N" once it accepts connections.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/updateserver/FolderServer.h"

namespace {

std::atomic<bool> stopping{false};

bool Endless(httplib::DataSink& sink) {
    static const std::string piece(64 * 1024, '<');
    return !stopping && sink.write(piece.data(), piece.size());
}

bool Trickle(httplib::DataSink& sink) {
    for (int waited = 0; waited < 100; ++waited) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sink.write("<", 1);
}

void Attack(const std::string& kind, httplib::Response& response) {
    if (kind == "endless") {
        response.set_chunked_content_provider("text/xml", [](std::size_t, httplib::DataSink& sink) { return Endless(sink); });
    } else if (kind == "trickle") {
        response.set_chunked_content_provider("text/xml", [](std::size_t, httplib::DataSink& sink) { return Trickle(sink); });
    } else {
        response.set_content_provider(100ull << 30, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) { return Endless(sink); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 || std::string(argv[1]) != "--root" || std::string(argv[3]) != "--port" ||
        std::string(argv[5]) != "--attack") {
        std::cerr << "usage: corvana-hostile-feed --root DIR --port N --attack endless|trickle|huge-length PATH\n";
        return 2;
    }
    const std::string root = argv[2];
    const int port = std::atoi(argv[4]);
    const std::string kind = argv[6];
    const std::string path = argv[7];

    httplib::Server server;
    server.Get(path, [kind](const httplib::Request&, httplib::Response& response) { Attack(kind, response); });
    updateserver::FolderServer(root).install(server);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::cerr << request.method << " " << request.path << " " << response.status << std::endl;
    });
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    const bool served = server.listen_after_bind();
    stopping = true;
    return served ? 0 : 1;
}
