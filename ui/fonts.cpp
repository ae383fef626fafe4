#include "fonts.h"

#include <QFontDatabase>

QFont fonts::controlFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    return font;
}

QFont fonts::linkFont() {
    const QString family = QStringLiteral("MS Serif");
    QFont font(QFontDatabase::hasFamily(family) ? family : QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(8.25);
    return font;
}
