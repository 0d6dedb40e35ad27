#include "Corvana/ExTextField.h"

#include <QKeyEvent>

ExTextField::ExTextField(QWidget* parent) : QLineEdit(parent) {}

ExTextField::Edit ExTextField::EditFor(const QKeyEvent& event) {
    // Exactly the command modifier: with Shift, Alt, Meta or a keypad key the
    // ordinary field decides.
    if (event.modifiers() != Qt::ControlModifier) return Edit::None;
    switch (event.key()) {
        case Qt::Key_X: return Edit::Cut;
        case Qt::Key_C: return Edit::Copy;
        case Qt::Key_V: return Edit::Paste;
        case Qt::Key_A: return Edit::SelectAll;
        default: return Edit::None;
    }
}

void ExTextField::perform(Edit edit) {
    switch (edit) {
        case Edit::Cut: cut(); break;
        case Edit::Copy: copy(); break;
        case Edit::Paste: paste(); break;
        case Edit::SelectAll: selectAll(); break;
        case Edit::None: break;
    }
}

bool ExTextField::event(QEvent* event) {
    // Claim the four shortcuts before any window-wide shortcut can take them.
    if (event->type() == QEvent::ShortcutOverride && EditFor(static_cast<QKeyEvent&>(*event)) != Edit::None) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void ExTextField::keyPressEvent(QKeyEvent* event) {
    const Edit edit = EditFor(*event);
    if (edit == Edit::None) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    perform(edit);
    event->accept();
}
