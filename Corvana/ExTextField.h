#pragma once

#include <QLineEdit>

// A text field that handles the editing shortcuts itself: Control with x, c, v
// or a (and no other modifier) cuts, copies, pastes or selects all; every other
// key goes to the ordinary field.
class ExTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit ExTextField(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Edit { None, Cut, Copy, Paste, SelectAll };
    // The edit for the key, or None when the ordinary field handles the key.
    static Edit EditFor(const QKeyEvent& event);
    void perform(Edit edit);
};
