#include "Corvana/LauncherInstance.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "ui/Application.h"

namespace {

constexpr int kConnectMilliseconds = 2000;
constexpr int kConnectAttempts = 3;
constexpr const char kRaiseRequest[] = "raise\n";

// The home folder's own key (64-bit FNV-1a in hex): the same in every build of
// the launcher, so that the packaged and the installed copy meet.
std::string HomeKey() {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : platform::HomeDirectory()) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// One launcher for each home folder of the user (a user has one; tests have many).
std::string RuntimeItem(const std::string& suffix) {
    return platform::PrivateRuntimeDirectory() + "/Corvana.launcher." + HomeKey() + suffix;
}
QString SocketPath() { return QString::fromStdString(RuntimeItem("")); }

// Asks the running launcher to come to the front; false when none answers.
bool AskTheRunningLauncherToComeForward() {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(kConnectMilliseconds)) {
            socket.write(kRaiseRequest);
            socket.waitForBytesWritten(kConnectMilliseconds);
            socket.disconnectFromServer();
            return true;
        }
    }
    return false;
}

// Shows this launcher's windows again (a minimised one too) and brings them forward.
void ComeForward() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isMinimized()) {
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        }
    }
    ui::ActivateApplication();
}

}  // namespace

LauncherInstance::LauncherInstance() = default;
LauncherInstance::~LauncherInstance() = default;

bool LauncherInstance::becomeTheRunningLauncher() {
    auto lock = platform::ExclusiveFileLock::TryAcquire(RuntimeItem(".lock"), 0600);
    if (lock) {
        _lock = std::move(*lock);
        listen();
        return true;
    }
    if (lock.error().value() != EWOULDBLOCK) {
        // Without the lock no one can be told apart: run as if alone.
        platform::LogFormat("cannot take the launcher's instance lock: %s", lock.error().message());
        return true;
    }
    if (AskTheRunningLauncherToComeForward()) {
        platform::Log("another launcher of this user runs: brought it to the front");
        return false;
    }
    platform::Log("another launcher of this user holds the instance lock but does not answer: not starting");
    return false;
}

void LauncherInstance::listen() {
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a launcher that ended: the lock says nobody listens on it.
    QLocalServer::removeServer(SocketPath());
    if (!_server->listen(SocketPath())) {
        platform::LogFormat("cannot listen for later launchers: %s", _server->errorString().toStdString());
        return;
    }
    QObject::connect(_server.get(), &QLocalServer::newConnection, _server.get(), [server = _server.get()] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            ComeForward();
        }
    });
}
