#pragma once

#include <memory>
#include <optional>

#include "platform/FileLock.h"

class QLocalServer;

// One launcher at a time for each user (and home folder): the first one listens
// on a socket of the user's own runtime folder; a later one asks it to bring its window to the
// front and ends. Every copy of the launcher (the packaged one, the user's
// installed one) shares the same socket.
class LauncherInstance {
public:
    LauncherInstance();
    ~LauncherInstance();
    LauncherInstance(const LauncherInstance&) = delete;
    LauncherInstance& operator=(const LauncherInstance&) = delete;

    // Makes this the user's running launcher, or, when another one runs, asks
    // that one to come to the front and answers false: this one is to end.
    // Must be called with the application object made.
    bool becomeTheRunningLauncher();

private:
    void listen();

    std::optional<platform::ExclusiveFileLock> _lock;
    std::unique_ptr<QLocalServer> _server;
};
