/*
 * Shows each event to the cursor helper before the push button handles it.
 */
#include "Corvana/ExButton.h"

ExButton::ExButton(QWidget* parent) : QPushButton(parent), _url(""), _cursor(*this) {}

bool ExButton::event(QEvent* event) {
    _cursor.track(*event);
    return QPushButton::event(event);
}
