#include "Corvana/MainWindowAccessibility.h"

#include <QString>
#include <QWidget>

#include "Corvana/Utility.h"
#include "ui_Main.h"

namespace {

QString QText(const char* key) { return QString::fromStdString(Utility::localizedText(key)); }

void NameControls(Ui::Main& outlets) {
    outlets._download->setAccessibleName(QText("MainStartButtonName"));
    outlets._download->setAccessibleDescription(QText("MainStartButtonDescription"));
    // The link buttons keep their titles as names.
    outlets._ostrel->setAccessibleDescription(QText("MainLinkOstrelDescription"));
    outlets._kelvra->setAccessibleDescription(QText("MainLinkKelvraDescription"));
    outlets._progress->setAccessibleName(QText("MainProgressName"));
    // The status line's name stays its text, so that each new text is told as a name change.
    outlets._msgDownload->setAccessibleDescription(QText("MainStatusDescription"));
}

void OrderKeyboardFocus(Ui::Main& outlets) {
    QWidget::setTabOrder(outlets._download, outlets._ostrel);
    QWidget::setTabOrder(outlets._ostrel, outlets._kelvra);
    outlets._download->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void PrepareMainWindowForAssistiveTechnology(Ui::Main& outlets) {
    NameControls(outlets);
    OrderKeyboardFocus(outlets);
}
