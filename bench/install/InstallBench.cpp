// Installs a package of 200 MB in 5000 files into a fresh base folder and
// compares InstallApplication's wall time with `bsdtar -xf` of the same image in
// the same run. Then times the stages the installation is made of, one by one,
// to show where the time goes. Prints peak memory of this process and of the
// tools it ran.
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

int Run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

long PeakKilobytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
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
    Require(Run({tool, "create", "-srcfolder", package, image}) == 0, "create failed");
    std::printf("image: %.1f MB\n", static_cast<double>(fs::file_size(image)) / (1024.0 * 1024.0));
    Run({"sync"});

    // Baseline: bsdtar unpacking the same image into a fresh folder.
    const std::string unpacked = work + "/bsdtar";
    fs::create_directories(unpacked);
    const double bsdtar = Seconds([&] { Require(Run({"bsdtar", "-xf", image, "-C", unpacked}) == 0, "bsdtar"); });

    const std::string top = MakeBaseFolder("install");
    const std::string base = geteuid() == 0 ? top + "/root" : top;
    std::optional<std::string> applicationPath;
    std::optional<std::string> conflictPath;
    InstallResult result = InstallResult::Failed;
    const long selfBefore = PeakKilobytes(RUSAGE_SELF);
    const double install = Seconds([&] { result = InstallApplication(image, false, &applicationPath, &conflictPath, base); });
    Require(result == InstallResult::Installed, "installation failed");
    const long selfPeak = PeakKilobytes(RUSAGE_SELF);
    const long childrenPeak = PeakKilobytes(RUSAGE_CHILDREN);

    // The same stages one by one.
    const std::string stageFolder = work + "/stages";
    fs::create_directories(stageFolder);
    const std::string mountPoint = *VolumesFolder() + "/Bench_" + GenerateUUID();
    const double imageCopy = Seconds([&] { platform::CopyItem(image, stageFolder + "/copy.dmg"); });
    const double attach = Seconds([&] { Require(MountDiskImage(stageFolder + "/copy.dmg", mountPoint), "attach"); });
    const double stage = Seconds([&] { platform::CopyItem(mountPoint + "/InstallFiles", stageFolder + "/staging"); });
    const double move = Seconds([&] { platform::MoveItem(stageFolder + "/staging", stageFolder + "/product"); });
    const std::string owner = platform::UserNameForUid(geteuid()).value_or("root");
    const double chown = Seconds([&] { ChangeOwner(stageFolder + "/product", owner); });
    const double detach = Seconds([&] { UnmountDiskImage(mountPoint); });
    const double replaceOld = Seconds([&] { platform::RemoveItem(stageFolder + "/product"); });

    std::printf("\nbsdtar -xf:          %7.3f s\n", bsdtar);
    std::printf("InstallApplication:  %7.3f s\n", install);
    std::printf("ratio:               %7.2f  (goal <= 3)\n", install / bsdtar);
    std::printf("\nstages, one by one:\n");
    std::printf("  private image copy %7.3f s\n", imageCopy);
    std::printf("  attach (extract)   %7.3f s\n", attach);
    std::printf("  staging copy       %7.3f s\n", stage);
    std::printf("  move into place    %7.3f s\n", move);
    std::printf("  chown -R           %7.3f s\n", chown);
    std::printf("  detach (remove)    %7.3f s\n", detach);
    std::printf("  delete a product   %7.3f s  (only when one is replaced)\n", replaceOld);
    std::printf("\npeak memory: this process %ld kB (before the installation %ld kB), tools %ld kB\n", selfPeak,
                selfBefore, childrenPeak);

    fs::remove_all(top);
    fs::remove_all(work);
    return 0;
}
