/*
 * Builds one line per entry for standard error and then passes the bare message to the system log,
 * with the caller's errno saved first and restored last, so that logging an error does not change
 * it.
 */
#include "platform/Log.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/FileIo.h"

namespace platform {
namespace {

std::string Timestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

void OpenSystemLog() {
    // Threads that log their first entry at the same moment still open the system log once.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(program_invocation_short_name, LOG_PID, LOG_USER); });
}

}  // namespace

void Log(std::string_view message) {
    const int savedErrno = errno;
    std::string line = Timestamp();
    line += ' ';
    line += program_invocation_short_name;
    line += '[';
    line += std::to_string(getpid());
    line += ':';
    line += std::to_string(static_cast<long>(syscall(SYS_gettid)));
    line += "] ";
    line.append(message);
    if (line.back() != '\n') line += '\n';
    // One write() per entry, so that entries from several threads never interleave;
    // a log that cannot be written has nobody to tell.
    (void)WriteAll(STDERR_FILENO, line);

    OpenSystemLog();
    // The copy gives syslog a terminated string, and passing it through "%s" keeps a '%' in the
    // message from being read as a directive.
    const std::string text(message);
    syslog(LOG_NOTICE, "%s", text.c_str());
    errno = savedErrno;
}

}  // namespace platform
