#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui/Alert.h"
#include "ui/Application.h"

class QImage;
class QWidget;

namespace testsupport {
class LoopbackServer;
}

// What the launcher's window tests share.
namespace windowtest {

ui::Application& TestApplication();

// A text of the launcher's strings table in the current localisation.
std::string Text(const std::string& key);

// Answers every alert with one of its buttons (the first unless told), as a
// person pressing it would, and keeps what was shown. onAlert runs while an
// alert is up.
class AlertLog {
public:
    void install();
    void pressButton(std::size_t index) { button_ = index; }
    void uninstall();
    void onAlert(std::function<void()> whileShown) { whileShown_ = std::move(whileShown); }
    void note(const std::string& text) { notes_.push_back(text); }

    const std::vector<ui::AlertRequest>& shown() const { return shown_; }
    const std::vector<std::string>& notes() const { return notes_; }

private:
    std::vector<ui::AlertRequest> shown_;
    std::vector<std::string> notes_;
    std::function<void()> whileShown_;
    std::size_t button_ = 0;
};

// Serves Qt's events until the condition holds; false when the limit passed first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Ends every client process that the launcher installed into home and opened.
void StopClients(const std::string& home);

// GET path answers the bytes in that many pieces, one each interval.
void ServeInPieces(testsupport::LoopbackServer& server, const std::string& path, const std::string& bytes, int pieces,
                   std::chrono::milliseconds interval);

// Every text label and button of the window shows its whole text at its size.
void ExpectNothingClipped(QWidget& window);

// The WCAG contrast ratio of a text as drawn: its pixel farthest in luminance
// from the background (the colour most of the text's area shows) against that
// background. drawn is canvas as grabbed; text lies inside canvas.
double DrawnTextContrast(const QImage& drawn, const QWidget& canvas, const QWidget& text);

// "" at the normal scale, else "-<percent>" (from QT_SCALE_FACTOR) and
// "-text<percent>" (from QT_FONT_DPI), for file names.
std::string ScaleName();

// Saves what the widget shows as <build folder>/screenshots/<name>.png.
void SaveScreenshot(QWidget& widget, const std::string& name);

}  // namespace windowtest
