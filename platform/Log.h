#pragma once

#include <string_view>

#include "platform/Format.h"

namespace platform {

// One log entry: a line "YYYY-MM-DD HH:MM:SS.mmm Program[pid:tid] message" on
// standard error, and the same message to syslog(3).
void Log(std::string_view message);

template <typename... Arguments>
void LogFormat(std::string_view format, const Arguments&... arguments) {
    Log(Format(format, arguments...));
}

}  // namespace platform
