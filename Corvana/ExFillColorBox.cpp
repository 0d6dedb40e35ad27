/*
 * Paints a flat colour, at first the palette's window colour.
 */
#include "Corvana/ExFillColorBox.h"

#include <QPaintEvent>
#include <QPainter>

ExFillColorBox::ExFillColorBox(QWidget* parent) : QWidget(parent), _color(palette().color(QPalette::Window)) {}

void ExFillColorBox::setColor(const QColor& color) {
    _color = color;
    repaint();
}

void ExFillColorBox::setBorder(bool border) {
    _border = border;
    repaint();
}

void ExFillColorBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Fills only the part that needs redrawing, which may be smaller than the box.
    painter.fillRect(event->rect(), _color);
}
