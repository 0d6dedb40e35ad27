#include "ui/AccessibleWindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace ui {

namespace {

// A window named by its title, also while it is minimised (where Qt would
// name it by its empty icon text), unless it has an accessible name.
class Frame : public QAccessibleWidget {
public:
    explicit Frame(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return widget()->windowTitle();
        return QAccessibleWidget::text(kind);
    }
};

// Only the widgets that are windows of their own and of no more specific class
// than QWidget: dialogs, message boxes and main windows have Qt's own roles.
QAccessibleInterface* FrameForPlainWindow(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow() || widget->metaObject() != &QWidget::staticMetaObject) return nullptr;
    // Qt's accessibility cache owns the interface and deletes it with the widget.
    return new Frame(widget);
}

}  // namespace

void PresentWindowsAsFrames() {
    static const bool installed = [] {
        QAccessible::installFactory(&FrameForPlainWindow);
        return true;
    }();
    (void)installed;
}

void AnnounceNameChange(QWidget& widget) {
    QAccessibleEvent event(&widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace ui
