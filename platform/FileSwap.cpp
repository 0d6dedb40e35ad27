/*
 * Exchanges two paths with a single system call, and picks out the errors that mean such an
 * exchange is not available at all.
 */
#include "platform/FileSwap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace platform {

Status ExchangeItems(const std::string& a, const std::string& b) {
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return LastSystemFailure();
    return {};
}

bool SwapIsUnsupported(const std::error_code& error) {
    return error.category() == std::system_category() && (error.value() == EINVAL || error.value() == ENOSYS);
}

}  // namespace platform
