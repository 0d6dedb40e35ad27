/*
 * Turns the byte counts of a transfer into a bar and tells the user's closing of the window apart
 * from the program's own. Both ways end in closeEvent, where _dismissed decides whether the
 * callback runs.
 */
#include "Corvana/UpdateProgressWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "Corvana/Utility.h"

namespace {

QString Text(const char* key) { return QString::fromStdString(Utility::localizedText(key)); }

}  // namespace

UpdateProgressWindow::UpdateProgressWindow(std::function<void()> closed)
    : QWidget(nullptr, Qt::Dialog),
      _closed(std::move(closed)),
      _message(new QLabel(this)),
      _bar(new QProgressBar(this)) {
    setWindowTitle(Text("CommonTitle"));
    _message->setText(Text("UpdateProgressMsg"));
    _message->setWordWrap(true);
    _bar->setRange(0, 0);  // busy until the length is known
    _bar->setTextVisible(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_message);
    layout->addWidget(_bar);
    setMinimumWidth(360);
}

void UpdateProgressWindow::showProgress(std::uint64_t received, long long expected) {
    if (expected <= 0) {
        _bar->setRange(0, 0);
        return;
    }
    // Limiting received first keeps the value at 1000 or below when more arrives than was
    // announced, and multiplying before dividing keeps the fraction: 512 of 2048 bytes gives 250,
    // shown as "25 %".
    const auto permille = static_cast<int>(std::min<std::uint64_t>(received, expected) * 1000 / expected);
    _bar->setRange(0, 1000);
    _bar->setValue(permille);
    _bar->setFormat(QStringLiteral("%1 %").arg(permille / 10));
}

void UpdateProgressWindow::dismiss() {
    _dismissed = true;
    close();
}

void UpdateProgressWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!_dismissed && _closed) {
        // Set before the call, so that a further close from inside the callback does not run it
        // again.
        _dismissed = true;
        _closed();
    }
}
