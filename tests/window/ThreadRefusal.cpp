/*
 * Answers the program's calls to pthread_create: a request is passed on to the C library unless it
 * comes from a thread other than the main one while the watched folder holds an "Install_" entry.
 * Such a request is counted and gets EAGAIN. The ThreadRefusalDuringInstallation object sets and
 * clears the watched folder, which a mutex guards because other threads read it as they ask.
 */
#include "tests/window/ThreadRefusal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gFolderMutex;
std::string gFolder;  // under gFolderMutex: the folder watched, empty when none
std::atomic<int> gRefused{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread LibraryCreateThread() {
    // RTLD_NEXT skips the definition in this program; a plain lookup could find that one again and
    // recurse without end. The static keeps the result of the first lookup.
    static const auto create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

// Looked at by the thread that asks for a new one, at that moment, so that no
// watcher can be late.
bool AnInstallationIsUnderWay() {
    std::lock_guard lock(gFolderMutex);
    if (gFolder.empty()) return false;
    DIR* folder = opendir(gFolder.c_str());
    // A folder that cannot be opened counts as no installation, so threads are then allowed.
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, "Install_", 8) == 0) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    // On Linux the two ids are equal in the main thread alone. Testing them first spares that
    // thread the lock and the folder read.
    if (gettid() != getpid() && AnInstallationIsUnderWay()) {
        ++gRefused;
        return EAGAIN;
    }
    return LibraryCreateThread()(thread, attributes, start, argument);
}

namespace windowtest {

ThreadRefusalDuringInstallation::ThreadRefusalDuringInstallation(const std::string& temporaryFolder) {
    // Each object starts its own count, before its folder is set and refusals can begin.
    gRefused = 0;
    std::lock_guard lock(gFolderMutex);
    gFolder = temporaryFolder;
}

ThreadRefusalDuringInstallation::~ThreadRefusalDuringInstallation() {
    std::lock_guard lock(gFolderMutex);
    gFolder.clear();
}

int ThreadRefusalDuringInstallation::refused() const { return gRefused; }

}  // namespace windowtest
