#pragma once

class QEvent;
class QWidget;

// Keeps the pointing-hand cursor over a widget, enabled or not. Qt shows a
// widget's own cursor only while it is enabled, so over a disabled widget the
// hand is shown as the application's override cursor until the pointer leaves
// or the widget is enabled again.
class PointingHandCursor {
public:
    explicit PointingHandCursor(QWidget& widget);
    ~PointingHandCursor();
    PointingHandCursor(const PointingHandCursor&) = delete;
    PointingHandCursor& operator=(const PointingHandCursor&) = delete;

    // Called with every event of the widget, before the widget handles it.
    void track(const QEvent& event);

private:
    void setOverriding(bool overriding);

    QWidget& widget_;
    bool inside_ = false;
    bool overriding_ = false;
};
