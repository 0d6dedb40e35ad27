// Times `corvana-diskimage attach` against `bsdtar -xf` on the same images:
// 5000 files of 200 MB in all, and one file of 200 MB. Prints the median of
// several runs of each, their ratio, and the attach's peak memory.
//
//   attach_bench [work folder] [runs]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 209,715,200 bytes. Split over 5000 files, the integer division gives 41,943 bytes each, 200
// bytes less in all than the single large file.
constexpr size_t kTotalBytes = 200u << 20;
constexpr size_t kFileCount = 5000;
// Gives 50 folders, from "folder 0" to "folder 49", the last one starting with file 4900.
constexpr size_t kFilesPerFolder = 100;

struct RunResult {
    double seconds;
    long peakKilobytes;
};

// Runs one command to its end and measures it from just before the spawn until the child is
// reaped. Throws when it cannot start or does not exit with 0, so a failed run never enters a
// median.
RunResult Run(const std::vector<std::string>& command, const std::string& workingFolder = ".") {
    std::vector<char*> argv;
    // The pointers lead into command's own strings, which outlive the spawn; the cast only
    // satisfies the signature.
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes folder, the bench stays where it is. Compare uses this to make bsdtar
    // extract into a folder of its own.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + command[0]);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so the peak is not mixed with that of earlier
    // runs.
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Reads command[1], so a command needs at least one argument.
        throw std::runtime_error(command[0] + " " + command[1] + " failed");
    }
    return {seconds, usage.ru_maxrss};
}

void WriteBytes(const fs::path& path, size_t size, unsigned seed) {
    std::vector<char> block(1 << 20);
    // The bytes depend only on position and seed, so each bench run packs the same data. For i = 1
    // and seed 7 the byte is 138 >> 3 = 17.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + seed) >> 3);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
    for (size_t written = 0; written < size; written += block.size()) {
        // The last write is cut to what is left: a 41,943-byte file takes one short write, the 200
        // MB file 200 full blocks.
        std::fwrite(block.data(), 1, std::min(block.size(), size - written), file);
    }
    std::fclose(file);
}

void MakeManyFiles(const fs::path& root) {
    for (size_t i = 0; i < kFileCount; ++i) {
        const fs::path folder = root / ("folder " + std::to_string(i / kFilesPerFolder));
        fs::create_directories(folder);
        WriteBytes(folder / ("file-" + std::to_string(i) + ".dat"), kTotalBytes / kFileCount, unsigned(i));
    }
}

// Sorts its own copy. An even count gives the upper of the two middle values, the third smallest
// of four; the list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Alternates the two so that both meet the same page cache and disk state.
void Compare(const std::string& label, const fs::path& work, const fs::path& image, int runs) {
    std::vector<double> attach, bsdtar;
    long peak = 0;
    const fs::path mountPoint = work / "volume";
    const fs::path extracted = work / "extracted";
    for (int run = 0; run < runs; ++run) {
        const RunResult ours = Run({DISKIMAGE_TOOL, "attach", image, "-mountpoint", mountPoint, "-nobrowse"});
        attach.push_back(ours.seconds);
        // The peak is the highest of all runs, unlike the times, which are medians.
        peak = std::max(peak, ours.peakKilobytes);
        // Not timed, but needed before the next run attaches at the same mount point.
        Run({DISKIMAGE_TOOL, "detach", mountPoint});

        fs::create_directory(extracted);
        bsdtar.push_back(Run({"bsdtar", "-xf", image}, extracted).seconds);
        // Also outside the timing; the next extraction starts in an empty folder.
        fs::remove_all(extracted);
    }
    std::printf("attach %s: median %.3f s, peak memory %ld KiB\n", label.c_str(), Median(attach), peak);
    std::printf("bsdtar -xf %s: median %.3f s\n", label.c_str(), Median(bsdtar));
    // Below 1 the attach is the faster one: 0.5 s against 2 s gives 0.25.
    std::printf("attach/bsdtar ratio (%s): %.2f\n", label.c_str(), Median(attach) / Median(bsdtar));
    // For scripts/bench.sh (see bench/common.sh).
    std::printf(
        "bench-result\tfigure=%s\tbaseline=bsdtar -xf\truns=%d\tours_s=%.3f\tbaseline_s=%.3f"
        "\tratio=%.2f\tratio_of=time\tpeak_kb=%ld\n",
        label.c_str(), runs, Median(attach), Median(bsdtar), Median(attach) / Median(bsdtar), peak);
    // Output to a pipe is buffered, so this hands over the first comparison's figures before the
    // second one starts.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The bench works in a subfolder of its own, because remove_all clears it at the start and the
    // end; the folder given as argument keeps its other contents.
    const fs::path work = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path()) / "corvana-bench-attach";
    // atoi gives 0 for text that is no number, and max turns that into one run, so Median has a
    // value to pick.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        fs::remove_all(work);
        fs::create_directories(work / "many");
        fs::create_directories(work / "one");
        MakeManyFiles(work / "many");
        WriteBytes(work / "one/large.dat", kTotalBytes, 7);
        // Each image is built once, before the timed runs, and both tools read the same file.
        Run({DISKIMAGE_TOOL, "create", "-srcfolder", work / "many", work / "many.dmg"});
        Run({DISKIMAGE_TOOL, "create", "-srcfolder", work / "one", work / "one.dmg"});
        Compare("5000 files", work, work / "many.dmg", runs);
        Compare("one 200 MB file", work, work / "one.dmg", runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "attach_bench: %s\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
