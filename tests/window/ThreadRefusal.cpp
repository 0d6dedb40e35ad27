#include "tests/window/ThreadRefusal.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> gRefusing{false};
std::atomic<int> gRefused{0};
std::thread gWatcher;

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread LibraryCreateThread() {
    static const auto create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

bool NamesALease(const inotify_event& event) {
    return event.len > 0 && std::strncmp(event.name, "Install_", 8) == 0;
}

// Waits for the lease file, then starts refusing; ends when told to stop.
void WatchForTheLease(int watch, int stop) {
    pollfd waits[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
    while (poll(waits, 2, -1) > 0 && (waits[1].revents & POLLIN) == 0) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (char* at = buffer; got > 0 && at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (NamesALease(*event)) {
                gRefusing = true;
                return;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (gRefusing && gettid() != getpid()) {
        ++gRefused;
        return EAGAIN;
    }
    return LibraryCreateThread()(thread, attributes, start, argument);
}

namespace windowtest {

ThreadRefusalDuringInstallation::ThreadRefusalDuringInstallation(const std::string& temporaryFolder)
    : watch_(inotify_init1(IN_CLOEXEC)), stop_(eventfd(0, EFD_CLOEXEC)) {
    gRefused = 0;
    inotify_add_watch(watch_, temporaryFolder.c_str(), IN_CREATE);
    gWatcher = std::thread(WatchForTheLease, watch_, stop_);
}

ThreadRefusalDuringInstallation::~ThreadRefusalDuringInstallation() {
    gRefusing = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = write(stop_, &one, sizeof one);
    gWatcher.join();
    close(watch_);
    close(stop_);
}

int ThreadRefusalDuringInstallation::refused() const { return gRefused; }

}  // namespace windowtest
