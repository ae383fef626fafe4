#include "fonts.h"

#include <QFontInfo>
#include <QStringList>

// Families are given as lists so the font system falls back without searching every installed
// font, which would cost a noticeable part of start-up.

QFont fonts::controlFont() {
    // The layout wants the metrics of a small Arial-like sans at 8.25 pt (11 px at 96 dpi).
    // Without one, a generic sans one pixel smaller still fits the captions.
    const QStringList families{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                               QStringLiteral("Arimo")};
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    if (!families.contains(QFontInfo(font).family())) {
        font.setPixelSize(10);
    }
    return font;
}

QFont fonts::linkFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Serif"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("DejaVu Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(8.25);
    return font;
}
