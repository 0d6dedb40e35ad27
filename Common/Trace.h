#pragma once

#include "platform/Log.h"

// The diagnostic log routine of the install library and the installer: one entry
// in the system log, formatted like the platform's log call.
template <typename... Arguments>
void TRACE(std::string_view format, const Arguments&... arguments) {
    platform::LogFormat(format, arguments...);
}
