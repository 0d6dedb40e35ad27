// Installs a package of 200 MB in 5000 files into a fresh base folder and
// compares InstallApplication's wall time with `bsdtar -xf` of the same image in
// the same run, and the peak memory of each (the installation with the tools it
// runs). Then times the stages the installation is made of, one by one, to show
// where the time goes.
//
//   install_bench [megabytes] [files]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Common/InstallApplication.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Users.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Measured {
    int status = -1;
    double seconds = 0;
    long peakKilobytes = 0;  // the child's and the tools' it ran, whichever was larger
};

// Runs work in a child process and takes its wall time and peak memory.
Measured InChild(const std::function<int()>& work) {
    Measured measured;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(work());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.peakKilobytes = usage.ru_maxrss;
    return measured;
}

int Exec(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

int Run(const std::vector<std::string>& arguments) {
    return InChild([&] { return Exec(arguments); }).status;
}

void Require(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "install_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

// Files of pseudo-random bytes (so that nothing compresses or deduplicates),
// 100 to a folder.
void MakePackage(const std::string& folder, long totalBytes, int fileCount) {
    const std::string files = folder + "/InstallFiles/Big.app/Contents/Resources";
    const long fileSize = totalBytes / fileCount;
    std::vector<char> buffer(static_cast<size_t>(fileSize));
    unsigned state = 12345;
    for (int i = 0; i < fileCount; ++i) {
        const std::string subfolder = files + "/part" + std::to_string(i / 100);
        fs::create_directories(subfolder);
        for (char& byte : buffer) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        std::ofstream(subfolder + "/file" + std::to_string(i), std::ios::binary).write(buffer.data(), fileSize);
    }
    fs::create_directories(folder + "/InstallFiles/Uninstall.app");
    platform::PlistDictionary settings{
        {"VendorName", "BenchVendor"},   {"ProductName", "BenchProduct"},
        {"ApplicationFileName", "Big.app"}, {"UninstallerFileName", "Uninstall.app"},
        {"ApplicationAliasName", "Big"}, {"UninstallerAliasName", "Uninstall Big"},
        {"CreateAlias", true},           {"InstallPlistName", "bench.install.plist"},
    };
    Require(platform::WritePropertyListAtomically(folder + "/install_settings.plist", settings), "settings");
}

// A base folder whose third element is this user, as InstallApplication expects.
std::string MakeBaseFolder(const std::string& label) {
    std::string templ = geteuid() == 0 ? "/corvana-bench-XXXXXX" : platform::HomeDirectory() + "/corvana-bench-XXXXXX";
    Require(mkdtemp(templ.data()) != nullptr, "mkdtemp");
    const std::string base = geteuid() == 0 ? templ + "/root" : templ;
    fs::create_directories(base + "/Desktop");
    fs::create_directories(base + "/Library/Preferences");
    std::printf("  %s base folder: %s\n", label.c_str(), base.c_str());
    return templ;
}

}  // namespace

int main(int argc, char* argv[]) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 5000;
    platform::Bundle::SetMainBundlePathForTesting(std::string(CORVANA_BENCH_DIST_DIR) + "/SetupCorvana.app");
    const std::string tool = DiskImageToolPath();
    Require(fs::exists(tool), "no disk-image tool at " + tool + " (build SetupCorvana first)");

    std::string work = platform::TemporaryDirectory() + "corvana-install-bench-XXXXXX";
    Require(mkdtemp(work.data()) != nullptr, "mkdtemp");
    const std::string package = work + "/package";
    const std::string image = work + "/package.dmg";
    std::printf("package: %ld MB in %d files\n", megabytes, fileCount);
    MakePackage(package, megabytes * 1024 * 1024, fileCount);
    const Measured create = InChild([&] { return Exec({tool, "create", "-srcfolder", package, image}); });
    Require(create.status == 0, "create failed");
    std::printf("image: %.1f MB, made in %.3f s, peak %ld kB (build time, not compared)\n",
                static_cast<double>(fs::file_size(image)) / (1024.0 * 1024.0), create.seconds, create.peakKilobytes);
    Run({"sync"});

    // Baseline: bsdtar unpacking the same image into a fresh folder.
    const std::string unpacked = work + "/bsdtar";
    fs::create_directories(unpacked);
    const Measured bsdtar = InChild([&] { return Exec({"bsdtar", "-xf", image, "-C", unpacked}); });
    Require(bsdtar.status == 0, "bsdtar failed");

    const std::string top = MakeBaseFolder("install");
    const std::string base = geteuid() == 0 ? top + "/root" : top;
    const Measured install = InChild([&] {
        std::optional<std::string> applicationPath;
        std::optional<std::string> conflictPath;
        return static_cast<int>(InstallApplication(image, false, &applicationPath, &conflictPath, base));
    });
    Require(install.status == static_cast<int>(InstallResult::Installed), "installation failed");

    // The same stages one by one.
    const std::string stageFolder = work + "/stages";
    fs::create_directories(stageFolder);
    const std::string mountPoint = *VolumesFolder() + "/Bench_" + GenerateUUID();
    const double imageCopy = Seconds([&] { platform::CopyItem(image, stageFolder + "/copy.dmg"); });
    const double attach = Seconds([&] { Require(MountDiskImage(stageFolder + "/copy.dmg", mountPoint), "attach"); });
    const double stage = Seconds([&] { CopyOutOfVolume(mountPoint + "/InstallFiles", stageFolder + "/staging"); });
    const double move = Seconds([&] { platform::MoveItem(stageFolder + "/staging", stageFolder + "/product"); });
    const std::string owner = platform::UserNameForUid(geteuid()).value_or("root");
    const double chown = Seconds([&] { ChangeOwner(stageFolder + "/product", owner); });
    const double detach = Seconds([&] { UnmountDiskImage(mountPoint); });
    const double replaceOld = Seconds([&] { platform::RemoveItem(stageFolder + "/product"); });

    std::printf("\nbsdtar -xf:          %7.3f s   peak %6ld kB\n", bsdtar.seconds, bsdtar.peakKilobytes);
    std::printf("InstallApplication:  %7.3f s   peak %6ld kB (with the tools it ran)\n", install.seconds,
                install.peakKilobytes);
    std::printf("ratio:               %7.2f  (goal <= 3)\n", install.seconds / bsdtar.seconds);
    // For scripts/bench.sh (see bench/common.sh).
    std::printf("bench-result\tfigure=%ld MB in %d files\tbaseline=bsdtar -xf -C\truns=1\tours_s=%.3f"
                "\tbaseline_s=%.3f\tratio=%.2f\tratio_of=time\tpeak_kb=%ld\n",
                megabytes, fileCount, install.seconds, bsdtar.seconds, install.seconds / bsdtar.seconds,
                install.peakKilobytes);
    std::printf("\nstages, one by one:\n");
    std::printf("  private image copy %7.3f s\n", imageCopy);
    std::printf("  attach (extract)   %7.3f s\n", attach);
    std::printf("  staging copy       %7.3f s\n", stage);
    std::printf("  move into place    %7.3f s\n", move);
    std::printf("  chown -R           %7.3f s\n", chown);
    std::printf("  detach (remove)    %7.3f s\n", detach);
    std::printf("  delete a product   %7.3f s  (only when one is replaced)\n", replaceOld);
    fs::remove_all(top);
    fs::remove_all(work);
    return 0;
}
