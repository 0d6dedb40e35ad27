#pragma once

#include <string>

// The system refusing new threads (pthread_create answers EAGAIN, as at the
// user's limit of processes), for the threads that the launcher's job starts
// while it installs: this test program's own pthread_create stands in front of
// the C library's.
namespace windowtest {

// From the moment the installation's lease file "Install_<uuid>.lock" appears
// in temporaryFolder, until the object goes, every thread that a thread other
// than the main thread asks for is refused.
class ThreadRefusalDuringInstallation {
public:
    explicit ThreadRefusalDuringInstallation(const std::string& temporaryFolder);
    ~ThreadRefusalDuringInstallation();
    ThreadRefusalDuringInstallation(const ThreadRefusalDuringInstallation&) = delete;
    ThreadRefusalDuringInstallation& operator=(const ThreadRefusalDuringInstallation&) = delete;

    // How many threads were refused.
    int refused() const;
};

}  // namespace windowtest
