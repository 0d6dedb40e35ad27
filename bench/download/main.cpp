// corvana-download-bench URL: downloads URL once with Downloader and prints
// "seconds=S bytes=B maxrss_kb=K file=PATH" (K is the process's peak resident size).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Corvana/Downloader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvana-download-bench URL\n");
        return 2;
    }
    auto downloader = Downloader::Create();
    downloader->setURL(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    const bool downloaded = downloader->asyncDownload();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!downloaded) {
        std::fprintf(stderr, "download failed: statusRS %d\n", downloader->statusRS());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto bytes = std::filesystem::file_size(*downloader->dlFile());
    std::printf("seconds=%.3f bytes=%llu maxrss_kb=%ld file=%s\n", elapsed.count(),
                static_cast<unsigned long long>(bytes), usage.ru_maxrss, downloader->dlFile()->c_str());
    return 0;
}
