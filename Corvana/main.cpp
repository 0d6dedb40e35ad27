#include <QApplication>
#include <QLabel>

#include "Common/SetupLock.h"
#include "Corvana/Utility.h"

int main(int argc, char* argv[]) {
    // An installation of the launcher is in progress: leave before any window system starts.
    if (IsSetupBlockExist()) {
        return 0;
    }
    QApplication application(argc, argv);
    QLabel window(QString::fromStdString(Utility::localizedString("MainMsgTitle").value_or("Corvana")));
    window.setWindowTitle(window.text());
    window.setMinimumSize(480, 320);
    window.setAlignment(Qt::AlignCenter);
    window.show();
    return application.exec();
}
