#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include "Corvana/PointingHandCursor.h"

// The picture start button: a normal, a hover and a disabled picture (the
// launcher bundle's "button_bg_start", "button_bg_start_hover" and
// "button_bg_start_disabled" GIF resources), chosen by the enabled state and by
// whether the pointer is inside. Only the picture is drawn: no bezel or title.
// While the button has the keyboard focus each picture is shown in its variant
// with the focus ring ("..._focus"), drawn by the same tool as the pictures.
// Space and Return press the focused button. Disabled during its job, the
// button keeps the focus, so that the keyboard user stays where the job began.
class ExStartButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Picture { Normal, Hover, Disabled };

    explicit ExStartButton(QWidget* parent = nullptr);

    bool isEntered() const { return entered; }
    // The picture that the button shows now.
    Picture shownPicture() const { return shown; }
    // Whether the shown picture is the variant with the focus ring.
    bool showsFocusRing() const { return hasFocus(); }

    void changeState();
    // Shows the picture for the current state: disabled, else hover while the
    // pointer is inside, else normal.
    void changeImage();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void loadPictures();
    void mouseEntered();
    void mouseExited();
    const QPixmap& pixmapFor(Picture picture, bool focusRing) const;

    QPixmap normalImg;
    QPixmap hoverImg;
    QPixmap disabledImg;
    QPixmap normalFocusImg;
    QPixmap hoverFocusImg;
    QPixmap disabledFocusImg;
    bool entered = false;
    Picture shown = Picture::Normal;
    PointingHandCursor cursor_;
};
