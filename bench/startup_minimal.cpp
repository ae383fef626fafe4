// SPDX-License-Identifier: MIT
// The baseline: the smallest Qt Widgets program with one window.
#include "startupprobe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.show();
    StartupProbe probe(&window);
    return QApplication::exec();
}
