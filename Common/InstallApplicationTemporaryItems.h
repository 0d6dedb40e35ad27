#pragma once

#include <optional>
#include <string>
#include <string_view>

// The temporary items that the installation and the update hand-off make for one
// call, each released on every way out of the call.

// Removes whatever is at a path, with everything inside it, when the guard goes
// and something is still there.
class RemovalOnExit {
public:
    explicit RemovalOnExit(std::string path) : path_(std::move(path)) {}
    ~RemovalOnExit();
    RemovalOnExit(const RemovalOnExit&) = delete;
    RemovalOnExit& operator=(const RemovalOnExit&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A disk image attached at a private mount point; detached when the object goes,
// also after a failed attach, so that nothing a half-done attach left stays behind.
class DiskImageAttachment {
public:
    // The mount point is <volumes folder>/<prefix><uuid>; nothing when the
    // volumes folder is unusable, and every attach then fails.
    DiskImageAttachment(std::string_view prefix, std::string_view uuid);
    ~DiskImageAttachment();
    DiskImageAttachment(const DiskImageAttachment&) = delete;
    DiskImageAttachment& operator=(const DiskImageAttachment&) = delete;

    bool attach(const std::string& imagePath);
    // Only meaningful after a successful attach.
    const std::string& mountPoint() const { return mountPoint_.value(); }

private:
    std::optional<std::string> mountPoint_;
};
