// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "commandline.h"
#include "mainwindow.h"
#include "portlist.h"
#include "portreport.h"
#include "quitsignals.h"
#include "terminal.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));
    // Empty devices are looked for among the system's serial ports at every run.
    const PortDevices devices{QStringLiteral(LUMIVANE_COM1_DEVICE),
                              QStringLiteral(LUMIVANE_COM2_DEVICE),
                              [] { return listSystemPorts().seen; }};

    // The terminal's answers come before the QApplication, which aborts without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLineAnswer answer =
        answerCommandLine(arguments, [&] { return portReport(devices, listSystemPorts()); });
    if (!answer.openWindow) {
        useStartingTerminal();
        std::fputs(answer.out.toLocal8Bit().constData(), stdout);
        std::fputs(answer.err.toLocal8Bit().constData(), stderr);
        return answer.status;
    }

    // The windows are small, and X11's shared-memory images cost a round trip to the server
    // before every paint: the progress bar is painted between two frames on the line.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    QApplication app(argc, argv);
    setUpApplication();
    quitOnTerminationSignals();
    Vodrell window(devices);
    return QApplication::exec();
}
