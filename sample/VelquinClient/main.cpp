// A stand-in for the remote-support client: one window that says the session is
// ready, running until it is closed.

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("The remote-support session is ready."));
    window.setWindowTitle(QStringLiteral("VelquinClient"));
    window.setAlignment(Qt::AlignCenter);
    window.setMinimumSize(360, 120);
    window.show();
    return application.exec();
}
