/*
 * Turns a system error into a ToolError ending in strerror's text; the overload without a code
 * reads errno, so call it straight after the failure.
 */
#include "tools/diskimage/ToolError.h"

#include <cerrno>
#include <cstring>

namespace diskimage {

void ThrowSystemError(const std::string& what) { throw ToolError(what + ": " + std::strerror(errno)); }
void ThrowSystemError(const std::string& what, std::error_code error) {
    throw ToolError(what + ": " + std::strerror(error.value()));
}

}  // namespace diskimage
