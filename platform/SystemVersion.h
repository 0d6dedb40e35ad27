#pragma once

#include <optional>

#include "platform/Expected.h"

namespace platform {

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int bugFix = 0;
    int code = 0;  // major * 10000 + minor * 100 + bugFix
};

// The running system's version: "ProductVersion" of the property list named by
// CORVANA_SYSTEM_VERSION_PLIST (else /System/Library/CoreServices/SystemVersion.plist),
// else the kernel release from uname ("6.1.0-18-amd64" gives 6, 1, 0).
// The error says why none of them can be read: that of the property list (see
// ReadPropertyList), EINVAL for a "ProductVersion" that is missing or no version.
[[nodiscard]] Expected<SystemVersion> CurrentSystemVersion();

}  // namespace platform
