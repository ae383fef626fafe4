// SPDX-License-Identifier: MIT
// lumivane-cli.exe: the terminal answers of lumivane.exe from a console program. A command
// prompt does not wait for a windowed program, nor see its exit status; it waits for this one.
#include "terminalanswer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));
    if (const std::optional<int> status = answerInTerminal(argc, argv)) {
        return *status;
    }
    std::fputs("lumivane-cli: it answers --help, --version and --list-ports; the window is "
               "lumivane.exe\n",
               stderr);
    return 2;
}
