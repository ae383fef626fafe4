#include "mainwindow.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumivane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lumivane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.example.Lumivane"));
    // The windows have fixed, small geometry; one style keeps every caption inside its box.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The program ends through Exit or by closing the main window, never because the last
    // visible window went away.
    QApplication::setQuitOnLastWindowClosed(false);

    Vodrell window(PortDevices{QStringLiteral(LUMIVANE_COM1_DEVICE),
                               QStringLiteral(LUMIVANE_COM2_DEVICE)});
    return QApplication::exec();
}
