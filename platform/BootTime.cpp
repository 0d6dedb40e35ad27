/*
 * Reads the time of the last boot from the kernel's statistics, taking the first line that starts
 * with the boot time field. A file that cannot be opened yields no lines and so ends in nothing,
 * like a missing field.
 */
#include "platform/BootTime.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace platform {
namespace {

constexpr const char* kKernelStatistics = "/proc/stat";
constexpr std::string_view kBootTimeField = "btime ";

const char* KernelStatisticsFile() {
    const char* named = std::getenv("CORVANA_PROC_STAT");
    // An empty variable counts as unset.
    return named != nullptr && *named != '\0' ? named : kKernelStatistics;
}

std::optional<long long> SecondsSinceEpoch(std::string_view text) {
    long long seconds = 0;
    // from_chars skips no leading spaces and stops at the first non-digit, so text after the
    // number is ignored.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return seconds;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> LastBootTime() {
    std::ifstream in(KernelStatisticsFile());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(kBootTimeField)) continue;
        const std::optional<long long> seconds =
            SecondsSinceEpoch(std::string_view(line).substr(kBootTimeField.size()));
        if (!seconds) return std::nullopt;
        return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
    }
    return std::nullopt;
}

}  // namespace platform
