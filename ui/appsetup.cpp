// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "genericfonts.h"

#include "accessible.h"

#include <QApplication>
#include <QStyleFactory>

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("lumivane"));
    QApplication::setOrganizationDomain(QStringLiteral("example.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.Lumivane"));
    // The windows have fixed, small geometry; one style everywhere keeps captions in their boxes.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    nameGenericFonts(); // the monitor picture's text is fixed-width on every platform
    // The program ends through Exit or by closing the main window, never because the last
    // visible window went away.
    QApplication::setQuitOnLastWindowClosed(false);
    accessible::installFactories();
}
