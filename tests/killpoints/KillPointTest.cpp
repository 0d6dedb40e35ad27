// The programs killed (SIGKILL through strace) before each of their file-changing
// system calls in turn, on the built programs as child processes:
// - an update: after every kill a whole product is in place, the earlier one or
//   the new one, and the setup lock file is gone or names its installer; the
//   next installation succeeds, leaves nothing of the killed one behind, and
//   starts the launcher;
// - a fresh setup: whatever a kill leaves, the uninstaller removes (a product
//   folder never stands without its install record), and the next setup installs;
// - the uninstaller: a rerun finishes the job and touches nothing outside the
//   install record, and a setup from the killed state installs;
// - the launcher's update hand-off: the next hand-off leaves nothing of the
//   killed one behind.
// Several workers try the points at once, each as a user of its own (an
// administrator in the test's user database): the installer's lock files in
// /var/tmp are the user's, so no two workers meet at them.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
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
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// What changes files, and, for the setup lock's first instant, what gives a file its name.
const std::vector<std::string> kInstallingCalls = {"rename", "renameat", "renameat2", "unlink", "unlinkat",
                                                   "write",  "link",     "linkat"};
// The hand-off is quick: every call that makes or fills a file too.
const std::vector<std::string> kHandOffCalls = {
    "rename", "renameat", "renameat2", "unlink",          "unlinkat", "write", "link",      "linkat",
    "mkdir",  "mkdirat",  "openat",    "copy_file_range", "fsync",    "ftruncate", "symlink", "symlinkat"};
const std::vector<std::string> kRemovingCalls = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"};
// Writes are many (every copy is written in blocks): at most this many of them are tried.
constexpr int kMostWritePoints = 40;
constexpr auto kRunLimit = 60s;

// Each uninstaller run waits two seconds by design: the scenarios that run it
// try a sample of their points, every rename among them.
#ifdef CORVANA_MOST_KILL_POINTS
constexpr std::size_t kMostPoints = CORVANA_MOST_KILL_POINTS;
constexpr std::size_t kMostSlowPoints = CORVANA_MOST_KILL_POINTS / 3;
#else
constexpr std::size_t kMostPoints = 0;  // every point
constexpr std::size_t kMostSlowPoints = 40;
#endif

// The users that try the points, one per worker: as many as the machine has
// cores, at least two (the uninstaller's runs mostly wait), at most eight.
struct Worker {
    std::string name;
    uid_t uid;
    gid_t gid;
};
constexpr uid_t kFirstWorkerUid = 61001;

std::vector<Worker> MakeWorkers() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<Worker> workers;
    for (unsigned index = 0; index < count; ++index) {
        const uid_t uid = kFirstWorkerUid + index;
        workers.push_back({"killpoints" + std::to_string(index + 1), uid, static_cast<gid_t>(uid)});
    }
    return workers;
}

// The command line that runs program as the worker.
std::vector<std::string> AsWorker(const Worker& worker, const std::string& program,
                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"--reuid=" + std::to_string(worker.uid),
                                        "--regid=" + std::to_string(worker.gid), "--clear-groups", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Gives path, and everything below it, to the worker.
void GiveTo(const Worker& worker, const std::string& path) {
    const auto give = [&](const std::filesystem::path& item) {
        if (lchown(item.c_str(), worker.uid, worker.gid) != 0) {
            ADD_FAILURE() << "cannot give " << item << " to " << worker.name << ": " << std::strerror(errno);
        }
    };
    give(path);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        give(it->path());
    }
}

// The processes of an executable that run as the worker.
std::vector<pid_t> WorkersProcessesOf(const std::string& executable, const Worker& worker) {
    std::vector<pid_t> owned;
    for (const pid_t pid : ProcessesOf(executable)) {
        struct stat status {};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0 && status.st_uid == worker.uid) {
            owned.push_back(pid);
        }
    }
    return owned;
}

// The user database that the workers' programs see: the fixture's own users,
// and each worker a member of the administrators' group.
void WriteWorkersUserDatabase(const std::string& folder, const std::string& rootHome,
                              const std::vector<Worker>& workers) {
    std::string passwd = "root:x:0:0:root:" + rootHome + ":/bin/sh\n";
    std::string group = "root:x:0:\n";
    std::string administrators = "daemon,root";
    for (const Worker& worker : workers) {
        passwd += worker.name + ":x:" + std::to_string(worker.uid) + ":" + std::to_string(worker.gid) + ":" +
                  worker.name + ":/nonexistent:/bin/sh\n";
        group += worker.name + ":x:" + std::to_string(worker.gid) + ":\n";
        administrators += "," + worker.name;
    }
    passwd += "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    group += "sudo:x:27:" + administrators + "\nnogroup:x:65534:\n";
    std::filesystem::create_directories(folder);
    testsupport::WriteFile(folder + "/passwd", passwd);
    testsupport::WriteFile(folder + "/group", group);
}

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

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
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

// Every point but writes; the write points evenly spread, the last one included.
std::vector<KillPoint> PlanKillPoints(const CallCounts& counts, const std::vector<std::string>& calls) {
    std::vector<KillPoint> points;
    for (const std::string& call : calls) {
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

// A plan capped at most points (0: no cap): every rename and link kept, the
// other points spread evenly.
std::vector<KillPoint> Thinned(std::vector<KillPoint> points, std::size_t most) {
    if (most == 0 || points.size() <= most) return points;
    std::vector<KillPoint> kept, others;
    for (KillPoint& point : points) {
        const bool naming = point.call.starts_with("rename") || point.call.starts_with("link");
        (naming ? kept : others).push_back(std::move(point));
    }
    const std::size_t room = most > kept.size() ? most - kept.size() : 1;
    const std::size_t step = (others.size() + room - 1) / room;
    for (std::size_t index = 0; index < others.size(); index += step) {
        kept.push_back(others[index]);
    }
    return kept;
}

// The arguments that run program under strace: its own threads traced (its
// tools are left at their exec), killed at the point when one is given.
std::vector<std::string> Traced(const std::vector<std::string>& calls, const std::optional<KillPoint>& point,
                                const std::string& log, const std::string& program,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> traced = {"-f", "-b", "execve", "-qq", "-o", log, "-e", "trace=" + Joined(calls, ",")};
    if (point) {
        traced.insert(traced.end(),
                      {"-e", "inject=" + point->call + ":signal=SIGKILL:when=" + std::to_string(point->number)});
    }
    traced.push_back(program);
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    return traced;
}

// The setup lock file holds its installer's process id from its first instant:
// after a kill it is gone, or it names the killed installer.
std::optional<std::string> SetupLockProblem(const Worker& worker) {
    const std::string path = SetupLockPath(worker.uid);
    if (!Exists(path)) return std::nullopt;
    const std::string record = testsupport::ReadFile(path);
    int pid = 0;
    const auto [end, error] = std::from_chars(record.data(), record.data() + record.size(), pid);
    if (error == std::errc() && pid > 0 && std::string_view(end) == "\n") return std::nullopt;
    return "the setup lock file holds \"" + record + "\", no process id";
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
    void SetUp() override;
    void TearDown() override;

    ProductVersion makeVersion(const std::string& version) const;
    // Per kill point: a worker's home, temporary folder and runtime folder of its own.
    struct Place {
        explicit Place(const Worker& user) : worker(user), home(user.name, user.uid, user.gid) {}
        const Worker& worker;
        TestHome home;
        std::string folder;
        std::string temporary;
        std::string runtime;
        std::string alerts;
    };
    std::unique_ptr<Place> newPlace(const std::string& name, const Worker& worker) const;
    Environment environmentFor(const Place& place, bool answerAlerts = false) const;
    // Runs a program to its end, its alerts answered or not; answers its status.
    std::optional<int> run(const std::string& program, const std::vector<std::string>& arguments, const Place& place,
                           const std::string& outputName, std::string* output = nullptr,
                           bool answerAlerts = false) const;
    // The built uninstaller, unattended, its alerts answered and counted.
    struct UninstallerRun {
        std::optional<int> status;
        std::size_t alerts = 0;
        std::string output;
    };
    UninstallerRun uninstall(const Place& place, const std::string& name,
                             const std::optional<KillPoint>& point = std::nullopt) const;
    std::optional<int> setup(const ProductVersion& version, const Place& place, const std::string& name,
                             std::string* output = nullptr) const;
    void waitForTools(const std::string& tool, const Worker& worker) const;
    void stopLaunchersOf(const Place& place) const;
    // Counts the calls of one traced run in a place of its own, made ready by prepare.
    CallCounts countCalls(const std::string& what, const std::vector<std::string>& calls,
                          const std::function<void(const Place&)>& prepare, const std::string& program,
                          const std::function<std::vector<std::string>(const Place&)>& arguments) const;
    // Tries every point, the workers each taking the next one; each answers
    // what was wrong after it.
    using PointTrial = std::function<std::vector<std::string>(const KillPoint&, const Worker&)>;
    void tryEveryPoint(const std::string& what, const std::vector<KillPoint>& points, const PointTrial& tryPoint) const;

    std::vector<std::string> tryUpdatePoint(const KillPoint& point, const Worker& worker) const;
    std::vector<std::string> trySetupPoint(const KillPoint& point, const Worker& worker) const;
    std::vector<std::string> tryUninstallerPoint(const KillPoint& point, const Worker& worker) const;
    std::vector<std::string> tryHandOffPoint(const KillPoint& point, const Worker& worker) const;

    // What a complete uninstallation leaves of the installation in a home: nothing.
    static std::vector<std::string> InstallationLeftovers(const std::string& home);
    // What the next installation or hand-off must have cleaned up.
    static std::vector<std::string> TemporaryLeftovers(const Place& place,
                                                       const std::vector<std::string>& kept = {});

    // The hand-off program in a bundle of its own, beside the disk-image tool.
    void makeHandOffBundle();

    std::vector<Worker> workers_;
    // The environment of every program the workers run, made once: the
    // fixture's environment() writes its files anew each time.
    Environment shared_;
    std::optional<ProductVersion> earlier_, killed_, next_;
    std::string handOff_, handOffTool_;
};

void KillPointTest::SetUp() {
    InstallerFixture::SetUp();
    ASSERT_TRUE(fs::exists(kStrace)) << "the kill points need strace (scripts/packages.sh test)";
    ASSERT_TRUE(fs::exists(kSetpriv)) << "the kill points need setpriv (scripts/packages.sh test)";
    workers_ = MakeWorkers();
    for (const Worker& worker : workers_) {
        ASSERT_FALSE(Exists(InstanceLockPath(worker.uid))) << "an installer is running, or one left its lock";
        ASSERT_FALSE(Exists(SetupLockPath(worker.uid))) << "an installation is running, or one left its lock";
    }
    // The workers read the versions, images and settings made here.
    fs::permissions(workPath(""), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::string users = workPath("users-killpoints");
    WriteWorkersUserDatabase(users, home(), workers_);
    shared_ = environment(RunOptions{});
    shared_["NSS_WRAPPER_PASSWD"] = users + "/passwd";
    shared_["NSS_WRAPPER_GROUP"] = users + "/group";
    shared_["VQC_UNINSTALL"] = "AUTOMATIC";
    // LeakSanitizer cannot work in a process that strace traces: in a sanitizer
    // build it would end the traced program with a fatal error of its own.
    shared_["ASAN_OPTIONS"] = shared_["ASAN_OPTIONS"].value_or("") + ":detect_leaks=0";
}

void KillPointTest::TearDown() {
    for (const Worker& worker : workers_) {
        EXPECT_FALSE(Exists(InstanceLockPath(worker.uid))) << worker.name << "'s instance lock file was left behind";
        EXPECT_FALSE(Exists(SetupLockPath(worker.uid))) << worker.name << "'s setup lock file was left behind";
    }
    InstallerFixture::TearDown();
}

void KillPointTest::makeHandOffBundle() {
    const std::string contents = workPath("HandOff.app/Contents");
    fs::create_directories(contents + "/MacOS");
    fs::create_directories(contents + "/Helpers");
    handOff_ = contents + "/MacOS/HandOff";
    handOffTool_ = contents + "/Helpers/corvana-diskimage";
    fs::copy_file(CORVANA_TEST_HANDOFF, handOff_);
    fs::copy_file(testsupport::DistDir() + "/Corvana.app/Contents/Helpers/corvana-diskimage", handOffTool_);
}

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

std::unique_ptr<KillPointTest::Place> KillPointTest::newPlace(const std::string& name, const Worker& worker) const {
    auto place = std::make_unique<Place>(worker);
    place->folder = workPath("point-" + name);
    place->temporary = place->folder + "/tmp";
    place->runtime = place->folder + "/run";
    place->alerts = place->folder + "/alerts";
    for (const std::string& made : {place->temporary, place->runtime, place->alerts}) {
        fs::create_directories(made);
    }
    fs::permissions(place->runtime, fs::perms::owner_all);
    GiveTo(worker, place->folder);
    return place;
}

Environment KillPointTest::environmentFor(const Place& place, bool answerAlerts) const {
    Environment environment = shared_;
    environment["HOME"] = place.home.path();
    environment["CORVANA_ALERT_DIR"] = place.alerts;
    // Else the started launcher's alerts wait: it stays up to be seen.
    environment["CORVANA_ALERT_AUTO_ANSWER"] = answerAlerts ? std::optional<std::string>("1") : std::nullopt;
    environment["TMPDIR"] = place.temporary;
    environment["XDG_RUNTIME_DIR"] = place.runtime;
    return environment;
}

std::optional<int> KillPointTest::run(const std::string& program, const std::vector<std::string>& arguments,
                                      const Place& place, const std::string& outputName, std::string* output,
                                      bool answerAlerts) const {
    ChildProcess child(kSetpriv, AsWorker(place.worker, program, arguments), environmentFor(place, answerAlerts),
                       place.folder + "/" + outputName);
    const std::optional<int> status = child.wait(kRunLimit);
    if (output) {
        *output = child.output();
    }
    return status;
}

KillPointTest::UninstallerRun KillPointTest::uninstall(const Place& place, const std::string& name,
                                                        const std::optional<KillPoint>& point) const {
    const std::string uninstaller = testsupport::DistDir() + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana";
    const std::string alerts = place.folder + "/alerts-" + name;
    fs::create_directories(alerts);
    GiveTo(place.worker, alerts);
    Environment environment = environmentFor(place, true);
    environment["CORVANA_ALERT_DIR"] = alerts;
    const std::string outputPath = place.folder + "/" + name + ".txt";
    const std::vector<std::string> command =
        point ? AsWorker(place.worker, kStrace, Traced(kRemovingCalls, point, "/dev/null", uninstaller, {}))
              : AsWorker(place.worker, uninstaller, {});
    const auto child = std::make_unique<ChildProcess>(kSetpriv, command, environment, outputPath);
    UninstallerRun result;
    result.status = child->wait(kRunLimit);
    result.alerts = ReadAlerts(alerts).size();
    result.output = child->output();
    return result;
}

std::optional<int> KillPointTest::setup(const ProductVersion& version, const Place& place, const std::string& name,
                                        std::string* output) const {
    return run(version.installer, {"setup", place.home.path()}, place, name + ".txt", output, true);
}

void KillPointTest::waitForTools(const std::string& tool, const Worker& worker) const {
    for (int wait = 0; wait < 50 && !WorkersProcessesOf(tool, worker).empty(); ++wait) {
        std::this_thread::sleep_for(100ms);
    }
}

void KillPointTest::stopLaunchersOf(const Place& place) const {
    KillProcesses(ProcessesOf(ExpectedInstallation(place.home.path()).launcherExecutable));
}

CallCounts KillPointTest::countCalls(const std::string& what, const std::vector<std::string>& calls,
                                     const std::function<void(const Place&)>& prepare, const std::string& program,
                                     const std::function<std::vector<std::string>(const Place&)>& arguments) const {
    const auto counting = newPlace("counting-" + what, workers_.front());
    prepare(*counting);
    const std::string log = counting->folder + "/calls.strace";
    std::string output;
    const std::optional<int> status =
        run(kStrace, Traced(calls, std::nullopt, log, program, arguments(*counting)), *counting, "counting.txt", &output);
    // Whatever the outcome, no launcher of this home outlives the test: another
    // test's uninstaller would take it for a running launcher.
    stopLaunchersOf(*counting);
    EXPECT_EQ(status, 0) << output;
    const CallCounts counts = CountCalls(log);
    std::cout << "kill points of the " << what << ":";
    for (const auto& [call, count] : counts) {
        std::cout << " " << call << " " << count;
    }
    std::cout << std::endl;
    return counts;
}

void KillPointTest::tryEveryPoint(const std::string& what, const std::vector<KillPoint>& points,
                                  const PointTrial& tryPoint) const {
    ASSERT_FALSE(points.empty());
    std::atomic<std::size_t> next = 0;
    std::atomic<int> failed = 0;
    const auto work = [&](const Worker& worker) {
        for (std::size_t index = next++; index < points.size(); index = next++) {
            const KillPoint& point = points[index];
            const std::vector<std::string> problems = tryPoint(point, worker);
            if (!problems.empty()) {
                ++failed;
                ADD_FAILURE() << what << " killed before " << point.call << " #" << point.number << ": "
                              << Joined(problems, "; ");
            }
        }
    };
    {
        std::vector<std::jthread> running;
        for (const Worker& worker : workers_) {
            running.emplace_back(work, std::cref(worker));
        }
    }
    std::cout << what << ": kill points tried " << points.size() << " by " << workers_.size()
              << " workers, with a fault " << failed << std::endl;
}

std::vector<std::string> KillPointTest::InstallationLeftovers(const std::string& home) {
    const Installation installed = ExpectedInstallation(home);
    std::vector<std::string> left;
    for (const std::string& item :
         {installed.vendorFolder, installed.applicationAliasPath, installed.uninstallerAliasPath,
          installed.installRecordPath, installed.versionRecordPath}) {
        if (Exists(item)) left.push_back(item);
    }
    return left;
}

std::vector<std::string> KillPointTest::TemporaryLeftovers(const Place& place, const std::vector<std::string>& kept) {
    testsupport::WaitForRemovalsToEnd(place.temporary);
    std::vector<std::string> problems;
    const std::pair<std::string, std::vector<std::string>> expected[] = {
        {place.temporary, kept},
        {place.runtime + "/corvana-volumes", {}},
    };
    for (const auto& [folder, names] : expected) {
        if (NamesIn(folder) != names) {
            problems.push_back(folder + " keeps: " + Joined(NamesIn(folder), " "));
        }
    }
    return problems;
}

std::vector<std::string> KillPointTest::tryUpdatePoint(const KillPoint& point, const Worker& worker) const {
    std::vector<std::string> problems;
    const auto place = newPlace("update-" + point.call + "-" + std::to_string(point.number), worker);
    const Installation installed = ExpectedInstallation(place->home.path());
    std::string output;
    if (setup(*earlier_, *place, "setup", &output) != 0) {
        return {"the earlier version did not install: " + output};
    }

    run(kStrace, Traced(kInstallingCalls, point, "/dev/null", killed_->installer, {"-updater"}), *place, "killed.txt");
    waitForTools(killed_->helper, worker);
    stopLaunchersOf(*place);
    const Manifest after = ManifestOf(installed.productFolder);
    if (after != earlier_->manifest && after != killed_->manifest) {
        problems.push_back("no whole product in place after the kill");
    }
    if (const auto lockProblem = SetupLockProblem(worker)) {
        problems.push_back(*lockProblem);
    }

    if (run(next_->installer, {"-updater"}, *place, "next.txt", &output) != 0) {
        problems.push_back("the next installation failed: " + output);
    }
    testsupport::WaitForRemovalsToEnd(place->temporary);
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
        {fs::path(installed.installRecordPath).parent_path().string(), {records.begin(), records.end()}},
        {installed.vendorFolder, {fs::path(installed.productFolder).filename().string()}},
    };
    for (const auto& [folder, names] : expected) {
        if (NamesIn(folder) != names) {
            problems.push_back(folder + " keeps: " + Joined(NamesIn(folder), " "));
        }
    }
    for (std::string& problem : TemporaryLeftovers(*place)) problems.push_back(std::move(problem));
    return problems;
}

std::vector<std::string> KillPointTest::trySetupPoint(const KillPoint& point, const Worker& worker) const {
    std::vector<std::string> problems;
    const auto place = newPlace("setup-" + point.call + "-" + std::to_string(point.number), worker);
    const Installation installed = ExpectedInstallation(place->home.path());
    run(kStrace, Traced(kInstallingCalls, point, "/dev/null", killed_->installer, {"setup", place->home.path()}),
        *place, "killed.txt");
    waitForTools(killed_->helper, worker);
    if (const auto lockProblem = SetupLockProblem(worker)) {
        problems.push_back(*lockProblem);
    }

    // What the kill left, the uninstaller removes: a product never stands without its record.
    if (Exists(installed.installRecordPath)) {
        const UninstallerRun removal = uninstall(*place, "uninstall");
        if (removal.status != 0 || removal.alerts != 0) {
            problems.push_back("the uninstaller did not finish: " + removal.output);
        }
        if (const auto left = InstallationLeftovers(place->home.path()); !left.empty()) {
            problems.push_back("the uninstaller left " + Joined(left, " "));
        }
    } else {
        for (const std::string& item : {installed.productFolder, installed.versionRecordPath}) {
            if (Exists(item)) problems.push_back(item + " stands without the install record");
        }
    }

    std::string output;
    if (setup(*next_, *place, "next", &output) != 0) {
        problems.push_back("the next setup failed: " + output);
    }
    if (ManifestOf(installed.productFolder) != next_->manifest) {
        problems.push_back("the next setup did not put its product in place");
    }
    for (std::string& problem : TemporaryLeftovers(*place)) problems.push_back(std::move(problem));
    return problems;
}

// Items of the home that no install record names; the uninstaller must leave them.
const std::vector<std::pair<std::string, std::string>> kNeighbours = {
    {"Desktop/notes.txt", "notes"},
    {"Library/Preferences/other.plist", "other"},
    {"Documents/letter", "dear"},
};

std::vector<std::string> KillPointTest::tryUninstallerPoint(const KillPoint& point, const Worker& worker) const {
    std::vector<std::string> problems;
    const auto place = newPlace("uninstall-" + point.call + "-" + std::to_string(point.number), worker);
    const std::string home = place->home.path();
    const Installation installed = ExpectedInstallation(home);
    std::string output;
    if (setup(*earlier_, *place, "setup", &output) != 0) {
        return {"the product did not install: " + output};
    }
    for (const auto& [path, contents] : kNeighbours) {
        fs::create_directories(fs::path(home + "/" + path).parent_path());
        testsupport::WriteFile(home + "/" + path, contents);
    }
    GiveTo(worker, home);
    uninstall(*place, "killed", point);
    const std::string killedState = home + ".killed";
    fs::copy(home, killedState, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    GiveTo(worker, killedState);

    // A rerun finishes the job.
    const UninstallerRun rerun = uninstall(*place, "rerun");
    if (rerun.status != 0 || rerun.alerts != 0) {
        problems.push_back("the rerun did not finish: " + rerun.output);
    }
    if (const auto left = InstallationLeftovers(home); !left.empty()) {
        problems.push_back("the rerun left " + Joined(left, " "));
    }
    for (const auto& [path, contents] : kNeighbours) {
        if (!Exists(home + "/" + path) || testsupport::ReadFile(home + "/" + path) != contents) {
            problems.push_back(path + " outside the record was touched");
        }
    }

    // From the killed state, a setup of the same version installs; only a kill
    // before the first removal leaves it installed, whole.
    fs::remove_all(home);
    fs::rename(killedState, home);
    const bool untouched = Exists(installed.versionRecordPath);
    const std::optional<int> status = setup(*earlier_, *place, "setup-again", &output);
    if (status != 0 && !(untouched && status == 1)) {
        problems.push_back("the setup after the kill did not install: " + output);
    }
    if (ManifestOf(installed.productFolder) != earlier_->manifest || !Exists(installed.installRecordPath) ||
        !Exists(installed.versionRecordPath)) {
        problems.push_back("no whole installation after the setup");
    }
    return problems;
}

std::vector<std::string> KillPointTest::tryHandOffPoint(const KillPoint& point, const Worker& worker) const {
    std::vector<std::string> problems;
    const auto place = newPlace("handoff-" + point.call + "-" + std::to_string(point.number), worker);
    const std::string updater = workPath("updater.dmg");
    run(kStrace, Traced(kHandOffCalls, point, "/dev/null", handOff_, {updater}), *place, "killed.txt");
    waitForTools(handOffTool_, worker);

    std::string output;
    if (run(handOff_, {updater}, *place, "next.txt", &output) != 0) {
        problems.push_back("the next hand-off failed: " + output);
    }
    if (ManifestOf(place->temporary + "/Corvana/SetupCorvana.app") != ManifestOf(workPath("updater/SetupCorvana.app"))) {
        problems.push_back("the next hand-off did not put the installer copy in place");
    }
    if (NamesIn(place->temporary + "/Corvana") != std::vector<std::string>{"SetupCorvana.app"}) {
        problems.push_back("the working folder keeps: " + Joined(NamesIn(place->temporary + "/Corvana"), " "));
    }
    for (std::string& problem : TemporaryLeftovers(*place, {"Corvana"})) problems.push_back(std::move(problem));
    return problems;
}

TEST_F(KillPointTest, AWholeProductAtEveryKillPointAndTheNextInstallationCleansUp) {
    earlier_ = makeVersion("1.0.0.1");
    killed_ = makeVersion("1.0.0.2");
    next_ = makeVersion("1.0.0.3");
    const CallCounts counts = countCalls(
        "update", kInstallingCalls,
        [&](const Place& place) {
            std::string output;
            ASSERT_EQ(setup(*earlier_, place, "setup", &output), 0) << output;
        },
        killed_->installer, [](const Place&) { return std::vector<std::string>{"-updater"}; });
    tryEveryPoint("the update", Thinned(PlanKillPoints(counts, kInstallingCalls), kMostPoints),
                  [&](const KillPoint& point, const Worker& worker) { return tryUpdatePoint(point, worker); });
}

TEST_F(KillPointTest, AFreshSetupCanBeUninstalledAtEveryKillPoint) {
    killed_ = makeVersion("1.0.0.2");
    next_ = makeVersion("1.0.0.3");
    const CallCounts counts = countCalls(
        "fresh setup", kInstallingCalls, [](const Place&) {}, killed_->installer,
        [](const Place& place) { return std::vector<std::string>{"setup", place.home.path()}; });
    tryEveryPoint("the fresh setup", Thinned(PlanKillPoints(counts, kInstallingCalls), kMostSlowPoints),
                  [&](const KillPoint& point, const Worker& worker) { return trySetupPoint(point, worker); });
}

TEST_F(KillPointTest, AKilledUninstallationIsFinishedByARerunAndASetupInstallsAfterIt) {
    earlier_ = makeVersion("1.0.0.1");
    const std::string uninstaller = testsupport::DistDir() + "/UninstallCorvana.app/Contents/MacOS/UninstallCorvana";
    const auto counting = newPlace("counting-uninstaller", workers_.front());
    std::string output;
    ASSERT_EQ(setup(*earlier_, *counting, "setup", &output), 0) << output;
    const std::string log = counting->folder + "/calls.strace";
    Environment environment = environmentFor(*counting, true);
    ChildProcess child(kSetpriv,
                       AsWorker(counting->worker, kStrace, Traced(kRemovingCalls, std::nullopt, log, uninstaller, {})),
                       environment, counting->folder + "/counting.txt");
    ASSERT_EQ(child.wait(kRunLimit), 0) << child.output();
    ASSERT_EQ(InstallationLeftovers(counting->home.path()), std::vector<std::string>{}) << child.output();
    const CallCounts counts = CountCalls(log);
    std::cout << "kill points of the uninstaller:";
    for (const auto& [call, count] : counts) {
        std::cout << " " << call << " " << count;
    }
    std::cout << std::endl;
    tryEveryPoint("the uninstaller", Thinned(PlanKillPoints(counts, kRemovingCalls), kMostSlowPoints),
                  [&](const KillPoint& point, const Worker& worker) { return tryUninstallerPoint(point, worker); });
}

TEST_F(KillPointTest, TheNextHandOffLeavesNothingOfAKilledOne) {
    // A small updater image: the installer application, a few files deep.
    makeHandOffBundle();
    const std::string source = workPath("updater");
    fs::create_directories(source + "/SetupCorvana.app/Contents/MacOS");
    fs::create_directories(source + "/SetupCorvana.app/Contents/Resources");
    testsupport::WriteFile(source + "/SetupCorvana.app/Contents/MacOS/SetupCorvana", std::string(1 << 20, 'x'), 0755);
    testsupport::WriteFile(source + "/SetupCorvana.app/Contents/Resources/Archive.dmg", std::string(1 << 20, 'a'));
    testsupport::WriteFile(source + "/SetupCorvana.app/Contents/Info.plist", "info");
    const auto created =
        testsupport::RunProgram(handOffTool_, {"create", "-srcfolder", source, workPath("updater.dmg")});
    ASSERT_EQ(created.exitStatus, 0) << created.output;

    const CallCounts counts = countCalls(
        "hand-off", kHandOffCalls, [](const Place&) {}, handOff_,
        [&](const Place&) { return std::vector<std::string>{workPath("updater.dmg")}; });
    tryEveryPoint("the hand-off", Thinned(PlanKillPoints(counts, kHandOffCalls), kMostPoints),
                  [&](const KillPoint& point, const Worker& worker) { return tryHandOffPoint(point, worker); });
}

}  // namespace
}  // namespace installertest
