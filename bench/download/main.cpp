// corvana-download-bench [--first URL] URL: downloads URL once with Downloader
// and prints "seconds=S bytes=B maxrss_kb=K file=PATH" (K is the process's peak
// resident size). With --first, the launcher's update path: that URL (the
// version file) is asked for first, synchronously, as the update checker does.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "Corvana/Downloader.h"
#include "platform/UrlGatheredRequest.h"

int main(int argc, char** argv) {
    const bool withFirst = argc == 4 && std::string_view(argv[1]) == "--first";
    if (argc != 2 && !withFirst) {
        std::fprintf(stderr, "usage: corvana-download-bench [--first URL] URL\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    if (withFirst) {
        platform::UrlRequest request;
        request.url = argv[2];
        const platform::UrlResult first = platform::SendSynchronousRequest(request);
        if (first.error || !first.response || first.response->statusCode != 200) {
            std::fprintf(stderr, "the first request failed\n");
            return 1;
        }
    }
    auto downloader = Downloader::Create();
    downloader->setURL(argv[argc - 1]);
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
