#include "Common/InstallApplicationLease.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/DetachedWork.h"
#include "platform/FileIo.h"
#include "platform/FileMetadata.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessIdentity.h"

namespace {

constexpr std::string_view kLeasePrefix = "Install_";
constexpr std::string_view kLeaseSuffix = ".lock";
constexpr std::size_t kUuidLength = 36;
constexpr mode_t kLeaseMode = 0600;
// The process that ends a lease after its installer has ended.
constexpr const char* kCleanUpProcessName = "corvana-cleanup";

using NotedItem = InstallationLease::NotedItem;

std::string LeasePath(const std::string& temporaryFolder, const std::string& uuid) {
    return platform::AppendPathComponent(temporaryFolder, std::string(kLeasePrefix) + uuid + std::string(kLeaseSuffix));
}

// The uuid in a lease file's name; nothing for any other name.
std::optional<std::string> LeaseUuid(const std::string& name) {
    if (name.size() != kLeasePrefix.size() + kUuidLength + kLeaseSuffix.size() || !name.starts_with(kLeasePrefix) ||
        !name.ends_with(kLeaseSuffix)) {
        return std::nullopt;
    }
    return name.substr(kLeasePrefix.size(), kUuidLength);
}

// In the lock file an item is its kind, its path and a NUL, which no path holds.
std::string EncodedItem(LeasedItemKind kind, const std::string& path) {
    std::string entry(1, static_cast<char>(kind));
    entry += path;
    entry.push_back('\0');
    return entry;
}

bool BelongsToLease(const NotedItem& item, const std::string& uuid) {
    return (item.kind == LeasedItemKind::Item || item.kind == LeasedItemKind::Volume) && item.path.starts_with('/') &&
           platform::LastPathComponent(item.path).find(uuid) != std::string::npos;
}

std::string ReadWhole(int descriptor) {
    if (!platform::Rewind(descriptor)) {
        return {};
    }
    return platform::ReadAll(descriptor).value_or(std::string());
}

std::vector<NotedItem> ReadNotedItems(int descriptor, const std::string& uuid) {
    const std::string contents = ReadWhole(descriptor);
    std::vector<NotedItem> items;
    // An entry without its NUL was cut short, before its item was made.
    for (std::size_t start = 0, end = 0; (end = contents.find('\0', start)) != std::string::npos; start = end + 1) {
        if (end == start) {
            continue;
        }
        NotedItem item{static_cast<LeasedItemKind>(contents[start]), contents.substr(start + 1, end - start - 1)};
        if (BelongsToLease(item, uuid)) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

// A copy out of a read-only volume that was cut short keeps folders without
// their write bits; they get them back so that the copy can go.
void RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    if (platform::RemoveItem(path)) {
        return;
    }
    std::error_code ignored;
    const auto addOwnerBits = [&](const fs::path& folder) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    };
    if (fs::symlink_status(path, ignored).type() != fs::file_type::directory) {
        return;
    }
    addOwnerBits(path);
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            addOwnerBits(it->path());
        }
    }
    (void)platform::RemoveItem(path);
}

// Detaching is tried also where no mount point is left: an attach cut short
// may have left only its note in the volumes folder.
void Detach(const std::string& mountPoint) {
    try {
        UnmountDiskImage(mountPoint);
    } catch (...) {
        // A detach that cannot even start leaves the lease for a later installation.
    }
}

}  // namespace

InstallationLease::InstallationLease(platform::ExclusiveFileLock lock, std::string temporaryFolder, std::string uuid,
                                     std::vector<NotedItem> items)
    : lock_(std::move(lock)),
      temporaryFolder_(std::move(temporaryFolder)),
      uuid_(std::move(uuid)),
      items_(std::move(items)) {}

InstallationLease::InstallationLease(InstallationLease&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)),
      temporaryFolder_(std::move(other.temporaryFolder_)),
      uuid_(std::move(other.uuid_)),
      items_(std::exchange(other.items_, {})) {}

std::optional<InstallationLease> InstallationLease::Take(const std::string& temporaryFolder, const std::string& uuid) {
    auto lock = platform::ExclusiveFileLock::TryAcquire(LeasePath(temporaryFolder, uuid), kLeaseMode);
    if (!lock) {
        return std::nullopt;
    }
    return InstallationLease(std::move(*lock), temporaryFolder, uuid, {});
}

std::string InstallationLease::note(LeasedItemKind kind, const std::string& path) {
    if (lock_) {
        // Appended whole: a kill leaves the entry whole or without its end. Should
        // it fail, the item is still removed by this lease, only not after a kill.
        (void)platform::WriteAll(lock_->descriptor(), EncodedItem(kind, path));
    }
    items_.push_back({kind, path});
    return path;
}

void InstallationLease::end() {
    if (!lock_) {
        return;
    }
    for (auto item = items_.rbegin(); item != items_.rend(); ++item) {
        if (item->kind == LeasedItemKind::Volume) {
            Detach(item->path);
        } else if (platform::ItemExists(item->path)) {
            RemoveTree(item->path);
        }
    }
    const bool allGone = std::none_of(items_.begin(), items_.end(),
                                      [](const NotedItem& item) { return platform::ItemExists(item.path); });
    if (allGone) {
        (void)lock_->releaseAndRemove();  // a lease file left behind is ended by the next installation
    }
    lock_.reset();
    items_.clear();
}

bool InstallationLease::endInDetachedProcess() {
    if (!lock_) {
        return true;
    }
    if (!platform::RunInDetachedProcess(
            kCleanUpProcessName, [this] { end(); }, lock_->descriptor())) {
        return false;
    }
    // The child's descriptor shares this one's lock: closing this one leaves the lease locked.
    lock_.reset();
    items_.clear();
    return true;
}

bool InstallationLease::isHeldByAnother(const std::string& uuid) const {
    return uuid != uuid_ &&
           platform::ProbeExclusiveLock(LeasePath(temporaryFolder_, uuid)) == platform::LockProbe::Held;
}

void RemoveLeftoversOfEndedInstallations(const std::string& temporaryFolder) {
    for (const std::string& name : platform::DirectoryContents(temporaryFolder).value_or(std::vector<std::string>{})) {
        const std::optional<std::string> uuid = LeaseUuid(name);
        if (!uuid) {
            continue;
        }
        const std::string path = platform::AppendPathComponent(temporaryFolder, name);
        const platform::Expected<platform::ItemMetadata> status =
            platform::ReadMetadata(path, platform::FinalLink::Examine);
        if (!status || status->kind != platform::ItemKind::File || status->owner != platform::EffectiveUserId()) {
            continue;
        }
        auto lock = platform::ExclusiveFileLock::TryAcquire(path, kLeaseMode);
        if (!lock) {
            continue;  // its installation still runs
        }
        TRACE("removing what an ended installation left: %@", path);
        std::vector<NotedItem> items = ReadNotedItems(lock->descriptor(), *uuid);
        InstallationLease(std::move(*lock), temporaryFolder, *uuid, std::move(items)).end();
    }
}
