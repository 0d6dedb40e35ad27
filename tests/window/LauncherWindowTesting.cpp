#include "tests/window/LauncherWindowTesting.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Corvana/Utility.h"
#include "tests/installer/InstallerHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

namespace windowtest {

std::string Text(const std::string& key) { return Utility::localizedText(key); }

void AlertLog::install() {
    ui::SetAlertResponder([this](const ui::AlertRequest& request) -> std::optional<int> {
        shown_.push_back(request);
        if (whileShown_) whileShown_();
        if (button_ >= request.buttons.size()) return std::nullopt;
        return request.buttons[button_].tag;
    });
}

void AlertLog::uninstall() { ui::SetAlertResponder({}); }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void StopClients(const std::string& home) {
    const std::string client = home + "/Kelvra/VelquinClient/VelquinClient.app/Contents/MacOS/VelquinClient";
    installertest::KillProcesses(installertest::ProcessesOf(client));
}

void ServeInPieces(testsupport::LoopbackServer& server, const std::string& path, const std::string& bytes, int pieces,
                   std::chrono::milliseconds interval) {
    const auto body = std::make_shared<std::string>(bytes);
    const std::size_t pieceSize = (body->size() + pieces - 1) / pieces;
    server.server().Get(
        path, [&server, body, pieceSize, interval](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                body->size(), "application/octet-stream",
                [&server, body, pieceSize, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    const std::size_t length = std::min(pieceSize, body->size() - offset);
                    return server.pause(interval) && sink.write(body->data() + offset, length);
                });
        });
}

void ExpectNothingClipped(QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->objectName().toStdString() << " is cut off";
        if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        }
        EXPECT_TRUE(
            window.rect().contains(label->geometry().translated(label->parentWidget()->mapTo(&window, QPoint()))))
            << label->objectName().toStdString() << " lies outside the window";
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->objectName().toStdString();
    }
}

std::string ScaleName() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (factor == nullptr || *factor == '\0' || std::string(factor) == "1") return "";
    return "-" + std::to_string(static_cast<int>(std::atof(factor) * 100 + 0.5));
}

void SaveScreenshot(QWidget& widget, const std::string& name) {
    const std::string folder = testsupport::BinaryDir() + "/screenshots";
    std::filesystem::create_directories(folder);
    widget.grab().save(QString::fromStdString(folder + "/" + name + ".png"));
}

}  // namespace windowtest
