/*
 * Drives and measures a Qt window from a test's own thread. Waiting is a loop that polls a
 * condition and pumps Qt's events in between, so timers and queued calls keep running; stopping
 * client processes relies on it too. Alerts are answered by a responder that points back into the
 * log which installed it, so the log has to stay alive until it is uninstalled. The layout check
 * reports through gtest expectations that do not stop the test, while the contrast measurement
 * works on a grabbed image and hands its number to the caller.
 */
#include "tests/window/LauncherWindowTesting.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "Corvana/Utility.h"
#include "platform/ProcessTable.h"
#include "tests/installer/InstallerHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

namespace windowtest {

std::string Text(const std::string& key) { return Utility::localizedText(key); }

void AlertLog::install() {
    ui::SetAlertResponder([this](const ui::AlertRequest& request) -> std::optional<int> {
        // Recorded before the callback runs, so a callback that reads shown() already finds the
        // current alert there.
        shown_.push_back(request);
        if (whileShown_) whileShown_();
        // An index past the end answers with no button: with button_ at 1 and a single button, 1
        // >= 1 returns nullopt. An alert without buttons ends here too.
        if (button_ >= request.buttons.size()) return std::nullopt;
        return request.buttons[button_].tag;
    });
}

void AlertLog::uninstall() { ui::SetAlertResponder({}); }

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero and without serving an event. It runs on the calling thread and may therefore read
// widgets.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > limit.count()) return false;
        // The 20 ms cap ends a batch even when events keep arriving, so the condition and the
        // limit are looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void StopClients(const std::string& home) {
    const std::string client = home + "/Kelvra/VelquinClient/VelquinClient.app/Contents/MacOS/VelquinClient";
    // Listed once, before the kill, so that the wait below asks about these same processes. With
    // none running, none_of holds at once and nothing is waited for.
    const std::vector<pid_t> clients = installertest::ProcessesOf(client);
    installertest::KillProcesses(clients);
    // A killed process runs on for a moment; the launcher would open it rather
    // than install again. Ended means as the launcher sees it: gone, or not yet reaped.
    const bool ended = WaitUntil(
        [&] {
            return std::ranges::none_of(clients, [](pid_t pid) { return platform::RunningProcessCommandName(pid).has_value(); });
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "a killed client did not end";
}

void ServeInPieces(testsupport::LoopbackServer& server, const std::string& path, const std::string& bytes, int pieces,
                   std::chrono::milliseconds interval) {
    // Shared, because the handler and the content provider outlive this call; their copies of the
    // pointer keep one body alive.
    const auto body = std::make_shared<std::string>(bytes);
    // Rounded up, so the last piece is the shorter one: 10 bytes in 4 pieces give (10 + 3) / 4 =
    // 3, sent as 3, 3, 3 and 1. pieces must be above zero.
    const std::size_t pieceSize = (body->size() + pieces - 1) / pieces;
    server.server().Get(
        path, [&server, body, pieceSize, interval](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                body->size(), "application/octet-stream",
                [&server, body, pieceSize, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    const std::size_t length = std::min(pieceSize, body->size() - offset);
                    // The pause comes before the first piece as well. A false from the pause or
                    // from the write ends the response early.
                    return server.pause(interval) && sink.write(body->data() + offset, length);
                });
        });
}

namespace {

// Where a text can be seen: the content of the scroll area it lies in (it is
// scrolled to), as long as that shows its whole width; else the window.
const QWidget& VisibleArea(const QWidget& widget, const QWidget& window) {
    for (const QWidget* parent = widget.parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(parent)) {
            if (const QWidget* content = area->widget()) {
                EXPECT_LE(content->width(), area->viewport()->width()) << "the scrolled content is cut at the side";
                return *content;
            }
        }
    }
    return window;
}

}  // namespace

void ExpectNothingClipped(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        EXPECT_TRUE(screen->availableGeometry().contains(window.frameGeometry()))
            << "the window reaches beyond the screen";
    }
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        // A wrapped label's height depends on the width it was given, so it is asked for that
        // width; a single line has one fixed size hint.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->objectName().toStdString() << " is cut off";
        if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        }
        const QWidget& area = VisibleArea(*label, window);
        // geometry() is relative to the label's parent, so it is shifted by the parent's place in
        // the area: a label at (10, 20) in a parent at (0, 300) is checked at (10, 320).
        EXPECT_TRUE(area.rect().contains(label->geometry().translated(label->parentWidget()->mapTo(&area, QPoint()))))
            << label->objectName().toStdString() << " lies outside the window";
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->objectName().toStdString();
    }
}

namespace {

// WCAG 2's relative luminance of an sRGB colour.
double RelativeLuminance(QRgb colour) {
    const auto linear = [](int channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

double ContrastRatio(QRgb a, QRgb b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black on
    // white gives 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

double DrawnTextContrast(const QImage& drawn, const QWidget& canvas, const QWidget& text) {
    const QImage image = drawn.convertToFormat(QImage::Format_RGB32);
    const qreal ratio = drawn.devicePixelRatio();
    const QRect logical(text.mapTo(&canvas, QPoint()), text.size());
    // Widgets are measured in logical units, the image in device pixels: at a ratio of 2, a text
    // at (10, 20) sized 100 x 18 is read at (20, 40) sized 200 x 36. The intersection keeps
    // rounding at the edge from reading outside the image.
    const QRect area = QRect(QPoint(std::lround(logical.left() * ratio), std::lround(logical.top() * ratio)),
                             QSize(std::lround(logical.width() * ratio), std::lround(logical.height() * ratio)))
                           .intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    }
    // No pixel was read, so the lowest possible ratio is returned and a check for a minimum
    // contrast fails.
    if (counts.empty()) return 1.0;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 1.0;
    // Smoothed glyph edges are blends with the background and score lower; the maximum picks the
    // fully inked strokes.
    for (const auto& [colour, count] : counts) best = std::max(best, ContrastRatio(colour, background));
    return best;
}

std::string ScaleName() {
    std::string name;
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (factor != nullptr && *factor != '\0' && std::string(factor) != "1") {
        // Adding 0.5 before the cut rounds to the nearest percent: "1.5" gives "-150".
        name = "-" + std::to_string(static_cast<int>(std::atof(factor) * 100 + 0.5));
    }
    const char* fontDpi = std::getenv("QT_FONT_DPI");
    if (fontDpi != nullptr && *fontDpi != '\0' && std::string(fontDpi) != "96") {
        // 96 counts as 100 percent, so "120" gives 12000 / 96 = 125 and the name ends in
        // "-text125", after the scale part if there is one.
        name += "-text" + std::to_string(std::atoi(fontDpi) * 100 / 96);
    }
    return name;
}

void SaveScreenshot(QWidget& widget, const std::string& name) {
    const std::string folder = testsupport::BinaryDir() + "/screenshots";
    std::filesystem::create_directories(folder);
    widget.grab().save(QString::fromStdString(folder + "/" + name + ".png"));
}

}  // namespace windowtest
