#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/FileLock.h"

// What one installation or update hand-off makes for itself alone (the private
// image copy, the staging folder, the attached volume, folders beside the
// product folder, the temporary records beside the preferences, the working
// copy of the installer) is held under a lease: the lock file
// "Install_<uuid>.lock" in the temporary folder, locked while the installation or
// its clean-up runs, in which each such item is noted before it is made. A lease
// that nobody holds belongs to an installation that ended without cleaning up
// (it was killed, say); the next installation removes what that lease names.

enum class LeasedItemKind : char {
    Item = 'I',    // a file or a folder, removed with everything inside it
    Volume = 'V',  // a mount point, detached
};

class InstallationLease {
public:
    // Nothing when the lock file cannot be made and locked.
    static std::optional<InstallationLease> Take(const std::string& temporaryFolder, const std::string& uuid);

    InstallationLease(InstallationLease&& other) noexcept;  // other ends with nothing
    InstallationLease& operator=(InstallationLease&& other) = delete;
    InstallationLease(const InstallationLease&) = delete;
    InstallationLease& operator=(const InstallationLease&) = delete;
    ~InstallationLease() { end(); }

    const std::string& uuid() const { return uuid_; }
    // Notes an item before it is made and answers its path. Its last path
    // component holds the lease's uuid: nothing else is ever removed for a lease.
    std::string note(LeasedItemKind kind, const std::string& path);
    // Removes each noted item that is still there, the latest first, then the
    // lock file when nothing noted is left; the lease is released either way.
    void end();
    // Ends the lease as end() does, in a process of its own that outlives this
    // one and holds the lock meanwhile; this object ends with nothing. False,
    // with the lease still held here, when no such process could be started.
    bool endInDetachedProcess();
    // Whether a running installation holds the lease of uuid in the same
    // temporary folder.
    bool isHeldByAnother(const std::string& uuid) const;

    struct NotedItem {
        LeasedItemKind kind;
        std::string path;
    };

private:
    InstallationLease(platform::ExclusiveFileLock lock, std::string temporaryFolder, std::string uuid,
                      std::vector<NotedItem> items);
    friend void RemoveLeftoversOfEndedInstallations(const std::string& temporaryFolder);

    std::optional<platform::ExclusiveFileLock> lock_;
    std::string temporaryFolder_;
    std::string uuid_;
    std::vector<NotedItem> items_;
};

// Ends every lease in the temporary folder that nobody holds, removing what it
// names. Leases of running installations, and their items, are not touched.
void RemoveLeftoversOfEndedInstallations(const std::string& temporaryFolder);
