/*
 * Gives tests private folders and bundles, small file helpers, and ways to run code in other
 * processes. The process helpers come in two kinds: RunAsNobody and RaceForExclusion fork and run
 * a function of the test in the child, while RunProgram spawns an executable and collects its
 * output. Each of them waits for its children before it answers. The functions at the end look for
 * what an installation left behind, after waiting for held leases to be let go.
 */
#include "tests/support/TestSupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/Bundle.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

extern char** environ;

namespace testsupport {

namespace {

// Where test folders go: $TMPDIR, else the shared /tmp (not the user's private
// temporary folder), because tests run programs as other users inside them.
std::string SharedTemporaryFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so the string holds the real name
    // afterwards.
    std::string templ = SharedTemporaryFolder() + "corvana-test-XXXXXX";
    if (!mkdtemp(templ.data())) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = templ;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // A test may leave read-only folders behind; open them up so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second check chmod would change a folder
        // outside the tree that a link points to. The mode is changed before the iterator moves
        // on, because it is the next increment that opens this folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

TestBundle::TestBundle(const std::string& name) : path_(folder_ / (name + ".app")) {
    // mkdir makes one level at a time, so each parent stands before its children in this list.
    for (const std::string& dir : {path_, path_ + "/Contents", resources(), resources() + "/en.lproj"}) {
        mkdir(dir.c_str(), 0755);
    }
    platform::Bundle::SetMainBundlePathForTesting(path_);
}

// Runs before folder_ is destroyed, so the main bundle path is reset while the folder still
// exists.
TestBundle::~TestBundle() { platform::Bundle::SetMainBundlePathForTesting(std::nullopt); }

void WriteFile(const std::string& path, const std::string& contents, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    // Set explicitly because the stream creates files with a mode cut down by the umask and keeps
    // the mode of a file that already exists.
    chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check for existence itself.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

uid_t NobodyUid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

gid_t NobodyGid() {
    const group* gr = getgrnam("nogroup");
    return gr ? gr->gr_gid : 65534;
}

// The exit status keeps only the low eight bits of body's answer: 256 arrives as 0 and -1 as 255.
// body must not answer 125, which is reserved for a failed change of user.
int RunAsNobody(const std::function<int()>& body) {
    const uid_t uid = NobodyUid();
    const gid_t gid = NobodyGid();
    // Output still buffered here would be copied into the child and could appear twice if body
    // flushes it.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only root can change identity this way; under another user body runs as that user.
        if (getuid() == 0) {
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                _exit(125);
            }
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "child did not exit normally";
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_NE(code, 125) << "could not drop to the user nobody";
    return code;
}

ExclusionRace RaceForExclusion(int processes, std::chrono::milliseconds duration, const std::function<bool()>& enter,
                               const std::function<void()>& leave) {
    struct Counters {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        std::atomic<int> entries;
    };
    // Shared and anonymous, so the children forked below count in the same memory as the parent;
    // ordinary memory would give each child its own copy.
    void* memory = mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        ADD_FAILURE() << "no shared memory";
        return {};
    }
    auto* counters = new (memory) Counters{};
    // Taken once before the first fork, so all children stop at the same moment however late they
    // started.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            while (std::chrono::steady_clock::now() < deadline) {
                if (!enter()) {
                    continue;
                }
                // fetch_add answers the count from before. A process entering alone sees 0; a
                // second one sees 1 and records an overlap, and a third at the same time sees 2
                // and records another.
                if (counters->inside.fetch_add(1) != 0) {
                    counters->overlaps.fetch_add(1);
                }
                counters->entries.fetch_add(1);
                // Keeps the process inside long enough for a faulty lock to let another one in.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                // Counted out before the lock is given up; the other way round, the next process
                // could enter while this one was still counted and record a false overlap.
                counters->inside.fetch_sub(1);
                leave();
            }
            _exit(0);
        }
        EXPECT_GT(pid, 0);
        children.push_back(pid);
    }
    // The totals are final only after every child has ended, so they are read below this loop.
    for (pid_t pid : children) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const ExclusionRace race{counters->entries.load(), counters->overlaps.load()};
    munmap(memory, sizeof(Counters));
    return race;
}

ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    ProcessResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return result;
    }
    // A variable given here takes the place of ours (getenv would find the first one).
    const auto isGiven = [&](std::string_view entry) {
        for (const auto& [name, value] : environment) {
            // The '=' must follow the name directly: a given "HOME" replaces "HOME=/root" but
            // leaves "HOMEDIR=/x" alone.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
        }
        return false;
    };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        if (!isGiven(*e)) envStrings.emplace_back(*e);
    }
    for (const auto& [name, value] : environment) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // Pointers are taken only when envStrings is complete, since growing the vector could move the
    // strings. The same holds for argStrings below.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading, or the loop below would never
    // reach end of file.
    close(pipeFds[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Read to the end before waiting: a program that fills the pipe would block on writing
        // while the parent waited for it to exit.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A program ended by a signal gives -1, the same value that stays in place when it could
        // not be started.
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipeFds[0]);
    return result;
}

namespace {

// Whether a lease ("Install_<uuid>.lock") in the folder is held: an installation,
// or the removal that an ended installer handed on, is still at work.
bool ALeaseIsHeld(const std::string& temporaryFolder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Install_") && name.ends_with(".lock") &&
            platform::ProbeExclusiveLock(entry.path().string()) == platform::LockProbe::Held) {
            return true;
        }
    }
    return false;
}

}  // namespace

void WaitForRemovalsToEnd(const std::string& temporaryFolder) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // When the limit passes with a lease still held, this returns without failing the test. If
    // nothing is held, it returns without sleeping.
    while (ALeaseIsHeld(temporaryFolder) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits first, so that files a running removal is about to delete are not listed. A folder that
// does not exist adds nothing, and the names come in directory order, which is unspecified.
std::vector<std::string> TemporaryLeftovers(const std::string& temporaryFolder, const std::string& runtimeFolder) {
    WaitForRemovalsToEnd(temporaryFolder);
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder, ignored)) {
        found.push_back("tmp/" + entry.path().filename().string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder + "/corvana-volumes", ignored)) {
        found.push_back("volumes/" + entry.path().filename().string());
    }
    return found;
}

std::string DistDir() { return CORVANA_TEST_DIST_DIR; }
std::string BinaryDir() { return CORVANA_TEST_BINARY_DIR; }
std::string FixturesDir() { return CORVANA_TEST_FIXTURES_DIR; }

}  // namespace testsupport
