// An update of a small launcher package, killed (SIGKILL through strace) before
// each of its renames, unlinks and writes in turn. After every kill a whole
// product is in place, the earlier one or the new one; the next installation
// succeeds, leaves nothing of the killed one behind, and starts the launcher.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/Plist.h"
#include "tests/installer/InstallerFixture.h"

namespace installertest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";
const std::vector<std::string> kKillableCalls = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "write"};
// Writes are many (every copy is written in blocks): at most this many of them are tried.
constexpr int kMostWritePoints = 40;
constexpr auto kRunLimit = 60s;

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string joined;
    for (const std::string& item : items) {
        joined += (joined.empty() ? "" : separator) + item;
    }
    return joined;
}

// What a folder holds, for telling one product version from another: each
// entry's relative path with its kind, and a file's contents.
using Manifest = std::map<std::string, std::string>;

Manifest ManifestOf(const std::string& folder) {
    Manifest manifest;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::symlink) {
            manifest[relative] = "link " + fs::read_symlink(it->path()).string();
        } else if (type == fs::file_type::regular) {
            manifest[relative] = "file " + std::to_string(std::hash<std::string>{}(testsupport::ReadFile(it->path())));
        } else {
            manifest[relative] = "folder";
        }
    }
    return manifest;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsElf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    return file.read(magic, 4) && std::string(magic, 4) ==
                                      "\x7f"
                                      "ELF";
}

// The kill points of one run: per system call, the most calls that one traced
// thread made (strace counts per call and per thread).
using CallCounts = std::map<std::string, int>;

CallCounts CountCalls(const std::string& straceLog) {
    const std::regex callLine(R"(^(\d+) +(\w+)\()");
    std::map<std::pair<std::string, std::string>, int> perThread;
    std::ifstream log(straceLog);
    for (std::string line; std::getline(log, line);) {
        std::smatch match;
        if (std::regex_search(line, match, callLine)) {
            ++perThread[{match[2], match[1]}];
        }
    }
    CallCounts counts;
    for (const auto& [key, count] : perThread) {
        counts[key.first] = std::max(counts[key.first], count);
    }
    return counts;
}

struct KillPoint {
    std::string call;
    int number;
};

// Every rename and unlink point; the write points evenly spread, the last one included.
std::vector<KillPoint> PlanKillPoints(const CallCounts& counts) {
    std::vector<KillPoint> points;
    for (const std::string& call : kKillableCalls) {
        const auto found = counts.find(call);
        const int count = found == counts.end() ? 0 : found->second;
        const int step =
            call == "write" && count > kMostWritePoints ? (count + kMostWritePoints - 1) / kMostWritePoints : 1;
        for (int number = count; number >= 1; number -= step) {
            points.push_back({call, number});
        }
    }
    return points;
}

// Under the sanitizers each installation is several times slower: there the
// plan is capped, every rename kept and the other points spread evenly.
std::vector<KillPoint> Thinned(std::vector<KillPoint> points) {
#ifdef CORVANA_MOST_KILL_POINTS
    const std::size_t most = CORVANA_MOST_KILL_POINTS;
#else
    const std::size_t most = 0;
#endif
    if (most == 0 || points.size() <= most) return points;
    std::vector<KillPoint> renames, others;
    for (KillPoint& point : points) {
        (point.call.starts_with("rename") ? renames : others).push_back(std::move(point));
    }
    const std::size_t room = most > renames.size() ? most - renames.size() : 1;
    const std::size_t step = (others.size() + room - 1) / room;
    for (std::size_t index = 0; index < others.size(); index += step) {
        renames.push_back(others[index]);
    }
    return renames;
}

// One version of the product: an installer bundle whose archive holds the built
// launcher and uninstaller, stripped to keep the package small, and a file that
// names the version.
struct ProductVersion {
    std::string version;
    std::string installer;  // the bundle's executable
    std::string helper;     // the disk-image tool in the bundle
    Manifest manifest;      // what the product folder holds once it is installed
};

class KillPointTest : public InstallerFixture {
protected:
    ProductVersion makeVersion(const std::string& version) const;
    // Per kill point: a home, a temporary folder and a runtime folder of its own.
    struct Place {
        TestHome home;
        std::string temporary;
        std::string runtime;
        std::string alerts;
    };
    std::unique_ptr<Place> newPlace(const std::string& name) const;
    Environment environmentFor(const Place& place) const;
    // Runs an installer to its end, with no alert answered; answers its status.
    std::optional<int> run(const std::string& program, const std::vector<std::string>& arguments, const Place& place,
                           const std::string& outputName, std::string* output = nullptr) const;
    void stopLaunchersOf(const Place& place) const;
    // What is wrong after the kill point, or nothing.
    std::vector<std::string> tryKillPoint(const KillPoint& point) const;

    std::optional<ProductVersion> earlier_, killed_, next_;
    std::map<std::string, std::string> settings_;
};

ProductVersion KillPointTest::makeVersion(const std::string& version) const {
    const std::string folder = workPath("version-" + version);
    const std::string files = folder + "/package/InstallFiles";
    fs::create_directories(files);
    for (const char* app : {"Corvana.app", "UninstallCorvana.app"}) {
        fs::copy(testsupport::DistDir() + "/" + app, files + "/" + app,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
        if (entry.is_regular_file() && IsElf(entry.path())) {
            EXPECT_EQ(testsupport::RunProgram("/usr/bin/strip", {entry.path().string()}).exitStatus, 0) << entry.path();
        }
    }
    testsupport::WriteFile(files + "/version.txt", version + "\n");

    const std::string bundle = folder + "/SetupCorvana.app";
    const std::string built = testsupport::DistDir() + "/SetupCorvana.app";
    auto settings = platform::ReadPropertyListDictionary(built + "/Contents/Resources/install_settings.plist");
    EXPECT_TRUE(settings.has_value());
    settings->insert_or_assign("Version", version);
    EXPECT_TRUE(platform::WritePropertyListAtomically(folder + "/package/install_settings.plist", *settings));
    fs::copy(built, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string archive = bundle + "/Contents/Resources/Archive.dmg";
    fs::remove(archive);
    ProductVersion made{version, bundle + "/Contents/MacOS/SetupCorvana",
                        bundle + "/Contents/Helpers/corvana-diskimage", ManifestOf(files)};
    const auto created = testsupport::RunProgram(made.helper, {"create", "-srcfolder", folder + "/package", archive});
    EXPECT_EQ(created.exitStatus, 0) << created.output;
    return made;
}

std::unique_ptr<KillPointTest::Place> KillPointTest::newPlace(const std::string& name) const {
    auto place = std::make_unique<Place>();
    const std::string folder = workPath("point-" + name);
    place->temporary = folder + "/tmp";
    place->runtime = folder + "/run";
    place->alerts = folder + "/alerts";
    for (const std::string& made : {place->temporary, place->runtime, place->alerts}) {
        fs::create_directories(made);
    }
    fs::permissions(place->runtime, fs::perms::owner_all);
    return place;
}

Environment KillPointTest::environmentFor(const Place& place) const {
    RunOptions options;
    options.home = place.home.path();
    options.alertFolder = place.alerts;
    options.autoAnswer = false;  // the started launcher's alerts wait: it stays up to be seen
    Environment environment = this->environment(options);
    environment["TMPDIR"] = place.temporary;
    environment["XDG_RUNTIME_DIR"] = place.runtime;
    // LeakSanitizer cannot work in a process that strace traces: in a sanitizer
    // build it would end the traced installer with a fatal error of its own.
    environment["ASAN_OPTIONS"] = environment["ASAN_OPTIONS"].value_or("") + ":detect_leaks=0";
    return environment;
}

std::optional<int> KillPointTest::run(const std::string& program, const std::vector<std::string>& arguments,
                                      const Place& place, const std::string& outputName, std::string* output) const {
    ChildProcess child(program, arguments, environmentFor(place), place.temporary + "/../" + outputName);
    const std::optional<int> status = child.wait(kRunLimit);
    if (output) {
        *output = child.output();
    }
    return status;
}

void KillPointTest::stopLaunchersOf(const Place& place) const {
    KillProcesses(ProcessesOf(ExpectedInstallation(place.home.path()).launcherExecutable));
}

std::vector<std::string> KillPointTest::tryKillPoint(const KillPoint& point) const {
    std::vector<std::string> problems;
    const auto place = newPlace(point.call + "-" + std::to_string(point.number));
    const Installation installed = ExpectedInstallation(place->home.path());
    std::string output;
    if (run(earlier_->installer, {"setup", place->home.path()}, *place, "setup.txt", &output) != 0) {
        return {"the earlier version did not install: " + output};
    }

    // Only the installer's own threads are traced: its tools are left at their exec.
    run(kStrace,
        {"-f", "-b", "execve", "-qq", "-o", "/dev/null", "-e", "trace=" + Joined(kKillableCalls, ","), "-e",
         "inject=" + point.call + ":signal=SIGKILL:when=" + std::to_string(point.number), killed_->installer,
         "-updater"},
        *place, "killed.txt");
    for (int wait = 0; wait < 50 && !ProcessesOf(killed_->helper).empty(); ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    stopLaunchersOf(*place);
    const Manifest after = ManifestOf(installed.productFolder);
    if (after != earlier_->manifest && after != killed_->manifest) {
        problems.push_back("no whole product in place after the kill");
    }

    if (run(next_->installer, {"-updater"}, *place, "next.txt", &output) != 0) {
        problems.push_back("the next installation failed: " + output);
    }
    if (WaitForProcessesOf(installed.launcherExecutable, 10s).empty()) {
        problems.push_back("the next installation did not start the launcher");
    }
    stopLaunchersOf(*place);
    if (ManifestOf(installed.productFolder) != next_->manifest) {
        problems.push_back("the next installation did not put its product in place");
    }
    const std::set<std::string> records = {fs::path(installed.installRecordPath).filename().string(),
                                           fs::path(installed.versionRecordPath).filename().string()};
    const std::pair<std::string, std::vector<std::string>> expected[] = {
        {place->temporary, {}},
        {place->runtime + "/corvana-volumes", {}},
        {fs::path(installed.installRecordPath).parent_path().string(), {records.begin(), records.end()}},
        {installed.vendorFolder, {fs::path(installed.productFolder).filename().string()}},
    };
    for (const auto& [folder, names] : expected) {
        if (NamesIn(folder) != names) {
            problems.push_back(folder + " keeps: " + Joined(NamesIn(folder), " "));
        }
    }
    return problems;
}

TEST_F(KillPointTest, AWholeProductAtEveryKillPointAndTheNextInstallationCleansUp) {
    ASSERT_TRUE(fs::exists(kStrace)) << "the kill points need strace (scripts/packages.sh test)";
    earlier_ = makeVersion("1.0.0.1");
    killed_ = makeVersion("1.0.0.2");
    next_ = makeVersion("1.0.0.3");

    const auto counting = newPlace("counting");
    std::string output;
    ASSERT_EQ(run(earlier_->installer, {"setup", counting->home.path()}, *counting, "setup.txt", &output), 0) << output;
    const std::string log = workPath("counting.strace");
    const std::optional<int> status = run(kStrace,
                                          {"-f", "-b", "execve", "-qq", "-o", log, "-e",
                                           "trace=" + Joined(kKillableCalls, ","), killed_->installer, "-updater"},
                                          *counting, "counting.txt", &output);
    // Whatever the outcome, no launcher of this home outlives the test: another
    // test's uninstaller would take it for a running launcher.
    stopLaunchersOf(*counting);
    ASSERT_EQ(status, 0) << output;
    const CallCounts counts = CountCalls(log);
    const std::vector<KillPoint> points = Thinned(PlanKillPoints(counts));
    std::cout << "kill points of the update:";
    for (const auto& [call, count] : counts) {
        std::cout << " " << call << " " << count;
    }
    std::cout << "; tried: " << points.size() << std::endl;
    ASSERT_FALSE(points.empty());

    int failed = 0;
    for (const KillPoint& point : points) {
        const std::vector<std::string> problems = tryKillPoint(point);
        if (!problems.empty()) {
            ++failed;
            ADD_FAILURE() << "killed before " << point.call << " #" << point.number << ": " << Joined(problems, "; ");
        }
    }
    std::cout << "kill points with a fault: " << failed << " of " << points.size() << std::endl;
}

}  // namespace
}  // namespace installertest
