#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/Trace.h"

// Small wrappers around the system services that installation and update need.
// Each blocks its caller until the service has answered; none keeps state, none
// logs. Failures are answers.

// The name under which the file manager shows the running program's bundle,
// without its extension ("SetupCorvana").
std::string GetApplicationName();

// Runs the tool at launchPath to its end: standard input and error on the null
// device, standard output collected. With no argument list the tool gets no
// arguments. True when the tool was started and has ended; exitStatus and output
// (each when given) then receive its exit status and its output. False, with
// the out-parameters untouched, when the tool cannot be started.
bool ExecTask(const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, int* exitStatus,
              std::string* output);

// Starts bundlePath/Contents/MacOS/<bundle name without extension> with the
// arguments and does not wait: the program runs on after the caller has ended.
// True when it was started.
bool LaunchApplicationWithArgs(const std::string& bundlePath, const std::optional<std::vector<std::string>>& arguments);

// Whether a process runs whose command name is the last component of pathOrName
// without its extension ("/x/Corvana.app" looks for "Corvana").
bool IsProcessRunning(const std::string& pathOrName);

// Our disk-image tool: attaches image read-only at exactly mountPoint, and
// detaches what is attached there. True when the tool ran and answered 0.
bool MountDiskImage(const std::string& image, const std::string& mountPoint);
bool UnmountDiskImage(const std::string& mountPoint);
// MountDiskImage of the image open at imageDescriptor: the tool reads that very
// file, whatever path names it, and nothing needs to be copied for it.
bool MountOpenDiskImage(int imageDescriptor, const std::string& mountPoint);
// Where the disk-image tool lives: Contents/Helpers of the running program's bundle.
std::string DiskImageToolPath();
// The folder that holds mount points (this user's private stand-in for "/Volumes");
// nothing (and a log line with the cause) when it cannot be made safely.
std::optional<std::string> VolumesFolder();

// A new UUID text of 36 characters.
std::string GenerateUUID();

// Sets the item's access and modification times to now, or makes an empty file
// when nothing is there. Failures are ignored.
void touchFile(const std::string& path);

// Whether this user may delete the folder and every entry below it.
bool IsDirecoryDeletable(const std::string& folder);

// Gives the whole tree at path to the user owner. True when the tool answered 0.
bool ChangeOwner(const std::string& path, const std::string& owner);

// A link named aliasName on the current user's desktop pointing at target.
// Answers the link's path, nothing on failure.
std::optional<std::string> CreateAliasAtDesktop(const std::string& target, const std::string& aliasName);
// Opens the item at path in the file manager. Answers the path, nothing on failure.
std::optional<std::string> OpenFinder(const std::string& path);
