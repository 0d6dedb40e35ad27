#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder below the temporary folder, removed with everything in it
// when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program bundle of the test's own (Name.app/Contents/Resources/en.lproj), made
// the main bundle while the object lives; the default comes back afterwards.
class TestBundle {
public:
    explicit TestBundle(const std::string& name = "Test");
    ~TestBundle();
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

    const std::string& path() const { return path_; }
    std::string resources() const { return path_ + "/Contents/Resources"; }
    std::string folder() const { return folder_.path(); }  // where the bundle lies; free for other files

private:
    TemporaryFolder folder_;
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
// lstat of path; a failure fails the test.
struct stat StatusOf(const std::string& path);

// Runs body in a forked child that has dropped to the user "nobody" (group
// nogroup) and answers the child's exit status; body's answer is that status.
// Fails the test when the drop is impossible (the tests run as root in CI).
int RunAsNobody(const std::function<int()>& body);
uid_t NobodyUid();
gid_t NobodyGid();

// Several forked processes race for a lock for a while: each loops "if enter()
// then, counted as inside, a short pause, then leave()". Tells how often the
// lock was taken and how often two processes were inside at once.
struct ExclusionRace {
    int entries = 0;
    int overlaps = 0;
};
ExclusionRace RaceForExclusion(int processes, std::chrono::milliseconds duration, const std::function<bool()>& enter,
                               const std::function<void()>& leave);

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;   // standard output and standard error
};
// Runs a program to its end with the environment given in addition to ours; a
// variable given here takes the place of ours of the same name.
ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

// Waits (at most half a minute) until no lease in the temporary folder is held:
// an installer hands the removal of a replaced product to a process that
// outlives it.
void WaitForRemovalsToEnd(const std::string& temporaryFolder);

// What a call under test left in a private temporary folder and in the volumes
// folder below a private runtime folder, as "tmp/<name>" and "volumes/<name>",
// once the removals still at work have ended.
std::vector<std::string> TemporaryLeftovers(const std::string& temporaryFolder, const std::string& runtimeFolder);

// Where the build put things.
std::string DistDir();      // build/dist
std::string BinaryDir();    // the build folder
std::string FixturesDir();  // tests/fixtures of the source tree

}  // namespace testsupport
