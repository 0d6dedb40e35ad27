/*
 * Reduces calls to tools and platform services to plain answers, a bool or an optional, for the
 * code that installs and updates. Tools that matter only for their exit status go through one
 * private helper to ExecTask, which keeps "could not be started" apart from "ran and failed".
 * Attaching an already open image goes to the platform directly, because it must also pass a
 * descriptor. An attach and its later detach are tied together only by the mount point, so the
 * caller has to keep that path.
 */
#include "Common/SystemHelpers.h"

#include "Common/Trace.h"
#include "platform/Bundle.h"
#include "platform/DeletableTree.h"
#include "platform/FileMetadata.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/Scripts.h"
#include "platform/Task.h"
#include "platform/Uuid.h"

namespace {

constexpr const char* kDiskImageToolName = "corvana-diskimage";
constexpr const char* kChownTool = "/bin/chown";
constexpr const char* kTouchTool = "/usr/bin/touch";

// Runs a tool whose only answer is its exit status: true when it ran and answered 0.
bool RunToolSucceeds(const std::string& launchPath, const std::vector<std::string>& arguments) {
    int exitStatus = 0;
    // The status is looked at only after ExecTask has succeeded; otherwise the initial 0 would
    // pass for a good answer.
    return ExecTask(launchPath, arguments, &exitStatus, nullptr) && exitStatus == 0;
}

}  // namespace

std::string GetApplicationName() { return platform::DeletingPathExtension(platform::Bundle::Main().displayName()); }

bool ExecTask(const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, int* exitStatus,
              std::string* output) {
    platform::Expected<platform::TaskResult> result =
        platform::RunTask(launchPath, arguments.value_or(std::vector<std::string>{}));
    // Only a failed start gives false. A tool that ran and answered 1 still gives true, so a
    // caller who cares must pass exitStatus and check it.
    if (!result) {
        return false;
    }
    if (output) {
        *output = std::move(result->output);
    }
    if (exitStatus) {
        *exitStatus = result->terminationStatus;
    }
    return true;
}

bool LaunchApplicationWithArgs(const std::string& bundlePath,
                               const std::optional<std::vector<std::string>>& arguments) {
    return platform::LaunchDetachedTask(platform::Bundle(bundlePath).executablePath(),
                                        arguments.value_or(std::vector<std::string>{}))
        .has_value();
}

bool IsProcessRunning(const std::string& pathOrName) {
    // A bare name loses its extension as well: "tool.sh" is looked for as "tool".
    const std::string name = platform::DeletingPathExtension(platform::LastPathComponent(pathOrName));
    return platform::IsProcessWithCommandNameRunning(name);
}

// The path is put together without checking that the tool is there; a missing tool shows up as a
// failed attach or detach.
std::string DiskImageToolPath() {
    const std::string helpers = platform::AppendPathComponent(platform::Bundle::Main().contentsPath(), "Helpers");
    return platform::AppendPathComponent(helpers, kDiskImageToolName);
}

std::optional<std::string> VolumesFolder() {
    platform::Expected<std::string> folder = platform::VolumesDirectory();
    if (!folder) {
        TRACE("cannot make the folder of the mount points safely: %s", folder.error().message());
        return std::nullopt;
    }
    return std::move(*folder);
}

bool MountDiskImage(const std::string& image, const std::string& mountPoint) {
    // Each path is an argument of its own, so spaces in it need no quoting.
    return RunToolSucceeds(DiskImageToolPath(), {"attach", image, "-mountpoint", mountPoint, "-nobrowse"});
}

bool MountOpenDiskImage(int imageDescriptor, const std::string& mountPoint) {
    // The descriptor becomes the tool's standard input, and "/dev/stdin" is the name under which
    // the tool opens it. ExecTask has no parameter for an input, hence the direct call.
    const platform::Expected<platform::TaskResult> result = platform::RunTask(
        DiskImageToolPath(), {"attach", "/dev/stdin", "-mountpoint", mountPoint, "-nobrowse"}, imageDescriptor);
    // A tool ended by a signal has given no answer, so its status counts only when it ended by
    // itself.
    return result && !result->endedBySignal && result->terminationStatus == 0;
}

bool UnmountDiskImage(const std::string& mountPoint) {
    return RunToolSucceeds(DiskImageToolPath(), {"detach", mountPoint});
}

std::string GenerateUUID() { return platform::GenerateUuidString(); }

// "--" ends the options, so that a path or name beginning with "-" stays an operand.
void touchFile(const std::string& path) {
    (void)platform::SetTimesToNow(path);
    // Runs whether or not the call above succeeded; touch also creates the file when it is
    // missing.
    RunToolSucceeds(kTouchTool, {"--", path});
}

// A tree that cannot be listed cannot be deleted either.
bool IsDirecoryDeletable(const std::string& folder) {
    // The folder itself is asked about first, so its contents are not examined when it cannot be
    // deleted anyway.
    return platform::IsDeletableFile(folder) && platform::AreContentsDeletable(folder);
}

bool ChangeOwner(const std::string& path, const std::string& owner) {
    // chown reads the owner before the path, so these two must keep their order.
    return RunToolSucceeds(kChownTool, {"-Rf", "--", owner, path});
}

std::optional<std::string> CreateAliasAtDesktop(const std::string& target, const std::string& aliasName) {
    return platform::MakeDesktopAlias(target, aliasName);
}

std::optional<std::string> OpenFinder(const std::string& path) { return platform::OpenInFileManager(path); }
