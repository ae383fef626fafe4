// SPDX-License-Identifier: MIT
// The artwork's generic font names resolve to faces of the kind they name, on every platform.
#include "genericfonts.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>

class TestGenericFonts : public QObject {
    Q_OBJECT
private slots:
    void monospaceIsFixedWidth();
    void monitorLinesFitTheScreen();
};

namespace {
// What the SVG renderer asks for: the family by name, nothing else, at the artwork's size.
QFont monospace() {
    QFont font;
    font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(7);
    return font;
}
} // namespace

// Judged by what is drawn, not by QFontInfo::fixedPitch(): that flag is false for faces that are
// monospaced all the same (Noto Sans Mono, many desktops' monospace).
void TestGenericFonts::monospaceIsFixedWidth() {
    nameGenericFonts();
    const QFont font = monospace();
    const QString family = QFontInfo(font).family();
    qInfo("monospace is drawn with %s", qPrintable(family));
    const QFontMetricsF metrics(font);
    // The artwork's characters, and the narrowest and widest of a proportional face.
    const QString characters = QStringLiteral("CHTX0123456789- iIlmMW");
    const qreal advance = metrics.horizontalAdvance(characters.front());
    for (const QChar c : characters) {
        QVERIFY2(qFuzzyCompare(metrics.horizontalAdvance(c), advance),
                 qPrintable(QStringLiteral("%1: '%2' takes %3 px, 'C' %4 px")
                                .arg(family, c)
                                .arg(metrics.horizontalAdvance(c))
                                .arg(advance)));
    }
}

// The monitor's two lines start at x 8 of the 93-unit picture; its screen ends at x 88.
void TestGenericFonts::monitorLinesFitTheScreen() {
    nameGenericFonts();
    const QFontMetricsF metrics(monospace());
    for (const QString& line : {QStringLiteral("CH 0057  -71"), QStringLiteral("TX 05  C1 22")}) {
        QVERIFY2(8 + metrics.horizontalAdvance(line) <= 88,
                 qPrintable(QStringLiteral("'%1' is %2 px wide")
                                .arg(line)
                                .arg(metrics.horizontalAdvance(line))));
    }
}

QTEST_MAIN(TestGenericFonts)
#include "tst_genericfonts.moc"
