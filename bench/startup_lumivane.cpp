// SPDX-License-Identifier: MIT
// Lumivane's own start-up, as app/main.cpp does it, with the probe attached.
#include "appsetup.h"
#include "mainwindow.h"
#include "startupprobe.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    Vodrell window(PortDevices{QStringLiteral("/dev/null-com1"), QStringLiteral("/dev/null-com2")});
    StartupProbe probe(&window);
    return QApplication::exec();
}
