// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "devices.h"
#include "mainwindow.h"
#include "quitsignals.h"
#include "terminalanswer.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));
    // The terminal's answers come before the QApplication, which aborts without a display.
    if (const std::optional<int> status = answerInTerminal(argc, argv)) {
        return *status;
    }

    // The windows are small, and X11's shared-memory images cost a round trip to the server
    // before every paint: the progress bar is painted between two frames on the line.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    QApplication app(argc, argv);
    setUpApplication();
    quitOnTerminationSignals();
    const PortDevices devices = programDevices();
    Vodrell window(devices);
    const int status = QApplication::exec();
    // By now every run has unwound and the port is closed, its lock gone. Qt 6.4's Wayland
    // client can hang for good tearing its connection down after a window manager's close
    // (its event thread waits on a read that a nested event loop prepared and never finished);
    // the program has nothing left to clean up, so on Wayland it ends here.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
