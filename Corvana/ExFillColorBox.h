#pragma once

#include <QColor>
#include <QWidget>

// A box that is nothing but a flat colour fill; its child controls are drawn on
// top. The border flag is kept but draws nothing.
class ExFillColorBox : public QWidget {
    Q_OBJECT
public:
    explicit ExFillColorBox(QWidget* parent = nullptr);

    // Takes the new colour and redraws at once.
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    void setBorder(bool border);
    bool border() const { return _border; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
    bool _border = false;
};
