// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the command line asks of the program, settled before any window system is touched:
// --help, --version and --list-ports answer in the terminal and need no display, and a wrong
// argument is refused before a QApplication could abort for want of one. Qt's own standard
// options (-platform, -style, -reverse, ...) are let through for the QApplication to consume.
struct CommandLineAnswer {
    bool openWindow = false; // nothing for the terminal: the program goes on to its window
    int status = 0;          // the exit status when it does not
    QString out;             // for standard output
    QString err;             // for standard error
};

// `arguments` as the program got them, its own name first. `portReport` makes the text of
// --list-ports; it is called only for that option.
CommandLineAnswer answerCommandLine(const QStringList& arguments,
                                    const std::function<QString()>& portReport);
