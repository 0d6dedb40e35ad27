/*
 * Turns a widget's events into at most one outstanding override cursor for the application. track
 * reduces each event to whether the pointer is inside, and the destructor gives back whatever is
 * still set.
 */
#include "Corvana/PointingHandCursor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

PointingHandCursor::PointingHandCursor(QWidget& widget) : widget_(widget) { widget_.setCursor(Qt::PointingHandCursor); }

PointingHandCursor::~PointingHandCursor() { setOverriding(false); }

void PointingHandCursor::track(const QEvent& event) {
    switch (event.type()) {
        case QEvent::Enter: inside_ = true; break;
        case QEvent::Leave:
        case QEvent::Hide: inside_ = false; break;
        case QEvent::EnabledChange: break;
        default: return;
    }
    // EnabledChange arrives after the state has changed.
    setOverriding(inside_ && !widget_.isEnabled());
}

void PointingHandCursor::setOverriding(bool overriding) {
    // Qt stacks override cursors: a second push without its own restore would leave the hand
    // showing.
    if (overriding == overriding_) return;
    overriding_ = overriding;
    if (overriding) {
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}
