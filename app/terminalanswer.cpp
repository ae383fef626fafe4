// SPDX-License-Identifier: MIT
#include "terminalanswer.h"
#include "commandline.h"
#include "devices.h"
#include "portlist.h"
#include "portreport.h"
#include "terminal.h"

#include <QCoreApplication>

#include <cstdio>

std::optional<int> answerInTerminal(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLineAnswer answer = answerCommandLine(
        arguments, [] { return portReport(programDevices(), listSystemPorts()); });
    if (answer.openWindow) {
        return std::nullopt;
    }
    useStartingTerminal();
    std::fputs(answer.out.toLocal8Bit().constData(), stdout);
    std::fputs(answer.err.toLocal8Bit().constData(), stderr);
    return answer.status;
}
