// Installs a package of 200 MB in 5000 files as a user would: the whole
// `SetupCorvana -updater` into a fresh home, and once more over an installed
// product, each against `bsdtar -xf` of the same image, alternating run by run
// so that all of them meet the same page cache and disk. Then times the stages
// that the installation is made of, one by one, with the installation's own
// routines, to show where the time goes.
//
//   install_bench [megabytes] [files] [runs]

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/InstallApplication.h"
#include "Common/InstallApplicationVolumeCopy.h"
#include "Common/SystemHelpers.h"
#include "bench/install/BenchPackage.h"
#include "bench/install/BenchProcess.h"
#include "platform/Bundle.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/PasswordDatabase.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;
using namespace installbench;

namespace {

constexpr const char* kBaseline = "bsdtar -xf";

struct Figure {
    explicit Figure(std::string figureName) : name(std::move(figureName)) {}

    void add(const Finished& run) {
        seconds.push_back(run.seconds);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }

    std::string name;
    std::vector<double> seconds;
    long peakKilobytes = 0;  // nothing to say for a stage inside this process
};

struct Setting {
    std::string work;
    std::string image;
    std::string installer;
    std::string installerLog;
    std::string installerTemporary;  // the installer's TMPDIR, where its leases are
    std::map<std::string, std::string> installerEnvironment;
};

void Sync() { RunProgram({"sync"}); }

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

Finished Bsdtar(const Setting& setting) {
    const std::string folder = setting.work + "/bsdtar";
    fs::create_directories(folder);
    Sync();
    const Finished run = RunProgram({"bsdtar", "-xf", setting.image, "-C", folder});
    Require(run.status == 0, "bsdtar failed");
    fs::remove_all(folder);
    return run;
}

struct UpdaterRun {
    Finished whole;
    double untilOpened = 0;  // from the start until the installed application started
    double removalAfterwards = 0;  // from the installer's end until what it handed on has ended
};

// Whether an installation's lease in the folder is held: an installer, or the
// removal that it handed on when it ended, is still at work.
bool ALeaseIsHeld(const std::string& temporaryFolder) {
    for (const std::string& name : platform::DirectoryContents(temporaryFolder).value_or(std::vector<std::string>{})) {
        if (name.starts_with("Install_") && name.ends_with(".lock") &&
            platform::ProbeExclusiveLock(temporaryFolder + "/" + name) == platform::LockProbe::Held) {
            return true;
        }
    }
    return false;
}

// Waits until the removal that the installer handed on has ended; answers how long that took.
double WaitForHandedOnRemoval(const Setting& setting) {
    const double start = Now();
    while (ALeaseIsHeld(setting.installerTemporary)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Now() - start;
}

UpdaterRun Updater(const Setting& setting, const FreshHome& home) {
    std::map<std::string, std::string> environment = setting.installerEnvironment;
    environment["HOME"] = home.path();
    fs::remove(home.openedNotePath());
    Sync();
    UpdaterRun run;
    const double start = Now();
    run.whole = RunProgram({setting.installer, "-updater"}, environment, setting.installerLog);
    Require(run.whole.status == 0 && fs::exists(home.applicationPath()),
            "SetupCorvana -updater failed; its output is in " + setting.installerLog);
    // The application runs on its own; it may write its note a moment later
    // (the file is there, still empty, a moment before its line).
    double opened = 0;
    for (int wait = 0; wait < 6000 && opened <= 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(home.openedNotePath()) >> opened;
    }
    Require(opened > 0, "the installed application was not opened");
    run.untilOpened = opened - start;
    run.removalAfterwards = WaitForHandedOnRemoval(setting);
    return run;
}

Finished UpdaterIntoFreshHome(const Setting& setting) {
    const FreshHome home;
    return Updater(setting, home).whole;
}

// An earlier version is installed first, untimed.
UpdaterRun UpdaterOverInstalledProduct(const Setting& setting) {
    const FreshHome home;
    Updater(setting, home);
    Require(platform::WritePropertyListAtomically(home.versionRecordPath(),
                                                  platform::PlistDictionary{{"Version", "1.0.0.0"}}),
            "cannot write the earlier version record");
    return Updater(setting, home);
}

Finished InstallApplicationIntoFreshHome(const Setting& setting) {
    const FreshHome home;
    Sync();
    const Finished run = InChild([&] {
        Require(std::freopen(setting.installerLog.c_str(), "a", stderr) != nullptr, "cannot open the log");
        std::optional<std::string> applicationPath;
        std::optional<std::string> conflictPath;
        return static_cast<int>(InstallApplication(setting.image, true, &applicationPath, &conflictPath, home.path()));
    });
    Require(run.status == static_cast<int>(InstallResult::Installed), "InstallApplication failed");
    return run;
}

// As the installation stages the package's files.
void StageOutOfVolume(const std::string& mountPoint, const std::string& staging) {
    const std::string packageFiles = mountPoint + "/InstallFiles";
    Require(platform::CreateDirectory(staging), "cannot create " + staging);
    for (const std::string& name : platform::DirectoryContents(packageFiles).value_or(std::vector<std::string>{})) {
        Require(TakeOutOfVolume(packageFiles + "/" + name, staging + "/" + name), "staging failed");
    }
}

// The stages of one installation, timed one by one. The product staged in one
// run is the earlier product that the next run removes.
std::vector<Figure> TimeStages(const Setting& setting, int runs) {
    std::vector<Figure> stages;
    for (const char* name : {"extraction (attach)", "staging out of the volume", "removal at detach",
                             "ownership (chown -R)", "removal of a replaced product (after the installer)"}) {
        stages.emplace_back(name);
    }
    const std::string folder = setting.work + "/stages";
    fs::create_directories(folder);
    const auto user = platform::FindUser(geteuid());
    const std::string owner = user ? user->name : "root";
    const platform::UniqueFd image(open(setting.image.c_str(), O_RDONLY | O_CLOEXEC));
    Require(image.valid(), "cannot open the image");
    const std::string staging = folder + "/staging";
    const std::string product = folder + "/product";
    for (int run = 0; run <= runs; ++run) {
        const std::string mountPoint = *VolumesFolder() + "/Bench_" + GenerateUUID();
        Sync();
        std::vector<double> times{
            Seconds([&] { Require(MountOpenDiskImage(image.get(), mountPoint), "attach"); }),
            Seconds([&] { StageOutOfVolume(mountPoint, staging); }),
            Seconds([&] { Require(UnmountDiskImage(mountPoint), "detach"); }),
            Seconds([&] { Require(ChangeOwner(staging, owner), "chown"); }),
        };
        if (platform::ItemExists(product)) {
            times.push_back(Seconds([&] { Require(platform::RemoveItem(product), "removal"); }));
        }
        Require(platform::MoveItem(staging, product), "cannot tidy up a stage");
        for (size_t i = 0; run > 0 && i < times.size(); ++i) {
            stages[i].seconds.push_back(times[i]);  // the first run warms the caches up
        }
    }
    fs::remove_all(folder);
    return stages;
}

// The cores this benchmark may run on and the machine's load while it ran.
void PrintMachine() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("cores: %d, load: %s\n", count,
                load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
}

// For scripts/bench.sh (see bench/common.sh).
void PrintResult(const std::string& name, const Figure& figure, double baselineSeconds, int runs) {
    const double ours = Median(figure.seconds);
    std::printf(
        "bench-result\tfigure=%s\tbaseline=%s\truns=%d\tours_s=%.3f\tbaseline_s=%.3f\tratio=%.2f"
        "\tratio_of=time",
        name.c_str(), kBaseline, runs, ours, baselineSeconds, ours / baselineSeconds);
    if (figure.peakKilobytes > 0) {
        std::printf("\tpeak_kb=%ld", figure.peakKilobytes);
    }
    std::printf("\n");
}

void PrintRow(const char* indent, const Figure& figure, double baselineSeconds) {
    const double ours = Median(figure.seconds);
    std::printf("%s%-*s %7.3f   %5.2f\n", indent, static_cast<int>(60 - std::string(indent).size()),
                figure.name.c_str(), ours, ours / baselineSeconds);
}

Setting Prepare(long megabytes, int fileCount) {
    const std::string builtInstaller = std::string(CORVANA_BENCH_DIST_DIR) + "/SetupCorvana.app";
    platform::Bundle::SetMainBundlePathForTesting(builtInstaller);
    const std::string tool = DiskImageToolPath();
    Require(fs::exists(tool), "no disk-image tool at " + tool + " (build SetupCorvana first)");

    Setting setting;
    setting.work = platform::TemporaryDirectory() + "corvana-install-bench-XXXXXX";
    Require(mkdtemp(setting.work.data()) != nullptr, "mkdtemp");
    const std::string package = setting.work + "/package";
    setting.image = setting.work + "/package.dmg";
    MakePackage(package, megabytes * 1024 * 1024, fileCount);
    const Finished create = RunProgram({tool, "create", "-srcfolder", package, setting.image});
    Require(create.status == 0, "create failed");
    fs::remove_all(package);
    std::printf("package: %ld MB in %d files; image: %.1f MB, made in %.3f s (not compared)\n", megabytes, fileCount,
                static_cast<double>(fs::file_size(setting.image)) / (1024.0 * 1024.0), create.seconds);

    setting.installer = MakeInstallerBundle(builtInstaller, setting.image, setting.work);
    setting.installerLog = setting.work + "/installer.log";
    const std::string systemVersion = setting.work + "/SystemVersion.plist";
    Require(
        platform::WritePropertyListAtomically(systemVersion, platform::PlistDictionary{{"ProductVersion", "10.6.8"}}),
        "system version");
    fs::create_directories(setting.work + "/alerts");
    setting.installerTemporary = setting.work + "/installer-tmp";
    fs::create_directories(setting.installerTemporary);
    setting.installerEnvironment = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"CORVANA_OPEN_PROGRAM", "/bin/true"},  // nothing goes to the desktop's opener
        {"CORVANA_ALERT_DIR", setting.work + "/alerts"},
        {"CORVANA_ALERT_AUTO_ANSWER", "1"},
        {"CORVANA_SYSTEM_VERSION_PLIST", systemVersion},
    };
    setting.installerEnvironment["TMPDIR"] = setting.installerTemporary;
    return setting;
}

}  // namespace

int main(int argc, char* argv[]) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const Setting setting = Prepare(megabytes, fileCount);

    Figure bsdtar(kBaseline);
    std::vector<Figure> wholes{Figure("SetupCorvana -updater into a fresh home"),
                               Figure("SetupCorvana -updater over an installed product"),
                               Figure("  the same, until the installed application opens"),
                               Figure("  the removal it hands on, after its end (not in its time)"),
                               Figure("InstallApplication alone into a fresh home")};
    for (int run = 0; run <= runs; ++run) {
        const Finished baseline = Bsdtar(setting);
        const Finished fresh = UpdaterIntoFreshHome(setting);
        const UpdaterRun update = UpdaterOverInstalledProduct(setting);
        const Finished alone = InstallApplicationIntoFreshHome(setting);
        if (run == 0) {
            continue;  // the first round warms the caches up
        }
        bsdtar.add(baseline);
        wholes[0].add(fresh);
        wholes[1].add(update.whole);
        wholes[2].seconds.push_back(update.untilOpened);
        wholes[3].seconds.push_back(update.removalAfterwards);
        wholes[4].add(alone);
    }
    const std::vector<Figure> stages = TimeStages(setting, runs);
    fs::remove_all(setting.work);

    const double baseline = Median(bsdtar.seconds);
    std::printf("\n");
    PrintMachine();
    std::printf("medians of %d runs%*s seconds   ratio to %s\n", runs, 44, "", kBaseline);
    PrintRow("  ", bsdtar, baseline);
    for (const Figure& figure : wholes) {
        PrintRow("  ", figure, baseline);
    }
    std::printf("the split, stage by stage (the installation's own routines, one after the other):\n");
    for (const Figure& stage : stages) {
        PrintRow("    ", stage, baseline);
    }
    std::printf("\n");
    PrintResult(wholes[0].name, wholes[0], baseline, runs);
    PrintResult(wholes[1].name, wholes[1], baseline, runs);
    PrintResult(wholes[1].name + ", until the installed application opens", wholes[2], baseline, runs);
    PrintResult(wholes[4].name, wholes[4], baseline, runs);
    for (const Figure& stage : stages) {
        PrintResult("split: " + stage.name, stage, baseline, runs);
    }
    return 0;
}
