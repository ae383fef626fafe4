// SPDX-License-Identifier: MIT
// Windows: the fixed-width faces every Windows 10 and 11 has, Consolas before Courier New; then
// the free ones a system without either may have (Wine takes its host's fonts).
#include "genericfonts.h"

#include <QFont>
#include <QStringList>

void nameGenericFonts() {
    QFont::insertSubstitutions(QStringLiteral("monospace"),
                               {QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                                QStringLiteral("Liberation Mono"),
                                QStringLiteral("DejaVu Sans Mono")});
}
