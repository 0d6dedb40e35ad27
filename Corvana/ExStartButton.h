#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include "Corvana/PointingHandCursor.h"

// The picture start button: a normal, a hover and a disabled picture (the
// launcher bundle's "button_bg_start", "button_bg_start_hover" and
// "button_bg_start_disabled" GIF resources), chosen by the enabled state and by
// whether the pointer is inside. Only the picture is drawn: no bezel, title or
// focus ring.
class ExStartButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Picture { Normal, Hover, Disabled };

    explicit ExStartButton(QWidget* parent = nullptr);

    bool isEntered() const { return entered; }
    // The picture that the button shows now.
    Picture shownPicture() const { return shown; }

    void changeState();
    // Shows the picture for the current state: disabled, else hover while the
    // pointer is inside, else normal.
    void changeImage();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPictures();
    void mouseEntered();
    void mouseExited();
    const QPixmap& pixmapFor(Picture picture) const;

    QPixmap normalImg;
    QPixmap hoverImg;
    QPixmap disabledImg;
    bool entered = false;
    Picture shown = Picture::Normal;
    PointingHandCursor cursor_;
};
