/*
 * Copies the application's font and sets its size in pixels.
 */
#include "Corvana/SystemFont.h"

#include <QApplication>

QFont SystemFontOfSize(int size) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}
