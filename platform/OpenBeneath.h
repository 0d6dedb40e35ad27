#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/UniqueFd.h"

namespace platform {

// Opening a path below a folder, one component at a time, never following a
// symbolic link (O_NOFOLLOW on every step), so that nothing outside the folder
// can be reached by a link put in the way.

// Where the walk stopped, and why.
struct BeneathError {
    // The index of the component that could not be opened; none when the
    // starting folder itself could not be taken.
    std::optional<std::size_t> component;
    // ELOOP or ENOTDIR when a symbolic link or a file stood where a folder was wanted.
    std::error_code error;

    bool linkOrFileInTheWay() const;
};

template <typename T>
using ExpectedBeneath = tl::expected<T, BeneathError>;

// The folder reached from folderFd through the components, each a folder and
// none a symbolic link; with no components, a new descriptor of folderFd.
[[nodiscard]] ExpectedBeneath<UniqueFd> OpenFolderBeneath(int folderFd, std::span<const std::string> components);

// The last component opened with flags (O_NOFOLLOW and O_CLOEXEC added) in the
// folder that the others lead to. There must be at least one component.
[[nodiscard]] ExpectedBeneath<UniqueFd> OpenBeneath(int folderFd, std::span<const std::string> components, int flags);

}  // namespace platform
