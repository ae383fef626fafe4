// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "mainwindow.h"
#include "quitsignals.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    QApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));
    quitOnTerminationSignals();

    // Empty devices are looked for among the system's serial ports at every run.
    Vodrell window(PortDevices{QStringLiteral(LUMIVANE_COM1_DEVICE),
                               QStringLiteral(LUMIVANE_COM2_DEVICE), systemSerialPorts});
    return QApplication::exec();
}
