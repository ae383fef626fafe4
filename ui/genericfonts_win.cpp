// SPDX-License-Identifier: MIT
// Windows: the fixed-width faces every Windows 10 and 11 has, Consolas before Courier New.
#include "genericfonts.h"

#include <QFont>
#include <QStringList>

void nameGenericFonts() {
    QFont::insertSubstitutions(QStringLiteral("monospace"),
                               {QStringLiteral("Consolas"), QStringLiteral("Courier New")});
}
