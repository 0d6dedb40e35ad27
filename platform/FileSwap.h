#pragma once

#include <string>
#include <system_error>

#include "platform/Expected.h"

namespace platform {

// Swaps the items at a and b in one step (renameat2 with RENAME_EXCHANGE): each
// takes the other's place, and neither name is ever empty in between. Both must
// exist, on one file system.
[[nodiscard]] Status ExchangeItems(const std::string& a, const std::string& b);

// Whether a failure of ExchangeItems means that the file system (or the kernel)
// cannot swap at all, so that the caller may take another way.
bool SwapIsUnsupported(const std::error_code& error);

}  // namespace platform
