#include "Corvana/SystemFont.h"

#include <QApplication>

// The size counts in pixels of a screen at 96 dots per inch, the desktop's
// standard; given in points, it grows with the desktop's text scaling (its
// font resolution) like every other text of the window.
QFont SystemFontOfSize(int size) {
    constexpr qreal kPointsPerStandardPixel = 72.0 / 96.0;
    QFont font = QApplication::font();
    font.setPointSizeF(size * kPointsPerStandardPixel);
    return font;
}
