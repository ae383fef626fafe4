#include "fonts.h"

#include <QFontDatabase>

namespace {
QFont firstAvailable(std::initializer_list<const char*> families, QFont::StyleHint hint) {
    for (const char* family : families) {
        if (QFontDatabase::hasFamily(QLatin1String(family))) {
            return QFont(QLatin1String(family));
        }
    }
    QFont font;
    font.setStyleHint(hint);
    return font;
}
} // namespace

QFont fonts::controlFont() {
    // The layout wants the metrics of a small Arial-like sans at 8.25 pt (11 px at 96 dpi).
    // Without one, a generic sans one pixel smaller still fits the captions.
    QFont font = firstAvailable({"Liberation Sans", "Arial", "Arimo"}, QFont::SansSerif);
    font.setPixelSize(font.styleHint() == QFont::SansSerif ? 10 : 11);
    return font;
}

QFont fonts::linkFont() {
    QFont font = firstAvailable({"MS Serif"}, QFont::Serif);
    if (font.styleHint() == QFont::Serif) {
        font.setFamily(QStringLiteral("serif"));
    }
    font.setPointSizeF(8.25);
    return font;
}
