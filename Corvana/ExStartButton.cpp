#include "Corvana/ExStartButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include <optional>
#include <string>

#include "platform/Bundle.h"
#include "platform/Log.h"

namespace {

constexpr QSize kPictureSizeWhenMissing(280, 64);

// A picture of the launcher bundle, at double resolution on screens that scale.
QPixmap LoadPicture(const std::string& name, qreal devicePixelRatio) {
    const platform::Bundle bundle = platform::Bundle::Main();
    if (devicePixelRatio > 1.0) {
        if (const auto path = bundle.pathForResource(name + "@2x", "gif")) {
            QPixmap picture(QString::fromStdString(*path));
            if (!picture.isNull()) {
                picture.setDevicePixelRatio(2.0);
                return picture;
            }
        }
    }
    const std::optional<std::string> path = bundle.pathForResource(name, "gif");
    QPixmap picture = path ? QPixmap(QString::fromStdString(*path)) : QPixmap();
    if (picture.isNull()) {
        platform::LogFormat("start button picture %@.gif is missing or unreadable", name);
    }
    return picture;
}

}  // namespace

ExStartButton::ExStartButton(QWidget* parent) : QAbstractButton(parent), cursor_(*this) {
    loadPictures();
    const QSize size = normalImg.isNull() ? kPictureSizeWhenMissing : normalImg.deviceIndependentSize().toSize();
    setFixedSize(size);
}

void ExStartButton::loadPictures() {
    const qreal ratio = devicePixelRatioF();
    normalImg = LoadPicture("button_bg_start", ratio);
    hoverImg = LoadPicture("button_bg_start_hover", ratio);
    disabledImg = LoadPicture("button_bg_start_disabled", ratio);
    normalFocusImg = LoadPicture("button_bg_start_focus", ratio);
    hoverFocusImg = LoadPicture("button_bg_start_hover_focus", ratio);
    disabledFocusImg = LoadPicture("button_bg_start_disabled_focus", ratio);
    entered = false;
}

QSize ExStartButton::sizeHint() const { return minimumSize(); }

void ExStartButton::changeState() { changeImage(); }

void ExStartButton::changeImage() {
    if (!isEnabled()) {
        shown = Picture::Disabled;
    } else {
        shown = entered ? Picture::Hover : Picture::Normal;
    }
    update();
}

void ExStartButton::mouseEntered() {
    if (!entered) {
        entered = true;
        changeState();
    }
}

void ExStartButton::mouseExited() {
    if (entered) {
        entered = false;
        changeState();
    }
}

bool ExStartButton::event(QEvent* event) {
    cursor_.track(*event);
    // Handled before the base class, which ignores some events of a disabled
    // button: the pointer is followed while disabled too.
    switch (event->type()) {
        case QEvent::Enter: mouseEntered(); break;
        case QEvent::Leave: mouseExited(); break;
        case QEvent::EnabledChange: changeImage(); break;
        case QEvent::FocusIn:
        case QEvent::FocusOut: update(); break;
        default: break;
    }
    return QAbstractButton::event(event);
}

// Space is the base class's; Return and Enter press the focused button the same way.
void ExStartButton::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (returnKey && plain && !event->isAutoRepeat()) {
        animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Qt asks a focused widget that is being disabled to pass the focus on. The
// start button keeps it: it is disabled only while its job runs and enabled
// again at the end, and the keyboard user should not land on a link meanwhile.
// Tab and Backtab still move on, through the window, which handles the keys of
// a disabled widget.
bool ExStartButton::focusNextPrevChild(bool next) {
    if (!isEnabled()) return true;
    return QAbstractButton::focusNextPrevChild(next);
}

const QPixmap& ExStartButton::pixmapFor(Picture picture, bool focusRing) const {
    switch (picture) {
        case Picture::Hover: return focusRing ? hoverFocusImg : hoverImg;
        case Picture::Disabled: return focusRing ? disabledFocusImg : disabledImg;
        case Picture::Normal: break;
    }
    return focusRing ? normalFocusImg : normalImg;
}

void ExStartButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(QPointF(0, 0), pixmapFor(shown, showsFocusRing()));
}
