/*
 * Walks down from a folder descriptor one component at a time, holding the folder reached so far
 * as the base for the next step. Opening an item walks all components but the last and then opens
 * that one with the caller's flags. A failure carries the index of the component that stopped it.
 */
#include "platform/OpenBeneath.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/Expected.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

tl::unexpected<BeneathError> StoppedAt(std::optional<std::size_t> component,
                                       std::error_code error = LastSystemError()) {
    return tl::unexpected<BeneathError>(BeneathError{component, error});
}

}  // namespace

bool BeneathError::linkOrFileInTheWay() const { return error.value() == ELOOP || error.value() == ENOTDIR; }

ExpectedBeneath<UniqueFd> OpenFolderBeneath(int folderFd, std::span<const std::string> components) {
    UniqueFd current(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return StoppedAt(std::nullopt);
    for (std::size_t i = 0; i < components.size(); ++i) {
        // O_NOFOLLOW governs only the final part of a name: opening "a/b" in one call would follow
        // a link at "a".
        UniqueFd next(openat(current.get(), components[i].c_str(), kFolderFlags));
        if (!next.valid()) return StoppedAt(i);
        current = std::move(next);
    }
    return current;
}

ExpectedBeneath<UniqueFd> OpenBeneath(int folderFd, std::span<const std::string> components, int flags) {
    // With no components, size() - 1 below would wrap around.
    if (components.empty()) return StoppedAt(std::nullopt, SystemError(EINVAL));
    const std::size_t last = components.size() - 1;
    ExpectedBeneath<UniqueFd> folder = OpenFolderBeneath(folderFd, components.first(last));
    if (!folder) return folder;
    UniqueFd opened(openat(folder->get(), components[last].c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return StoppedAt(last);
    return opened;
}

}  // namespace platform
