#include "appsetup.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    QApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));

    Vodrell window(
        PortDevices{QStringLiteral(LUMIVANE_COM1_DEVICE), QStringLiteral(LUMIVANE_COM2_DEVICE)});
    return QApplication::exec();
}
