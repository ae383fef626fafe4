// SPDX-License-Identifier: MIT
// The artwork's generic font names resolve to faces of the kind they name, on every platform.
#include "genericfonts.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

class TestGenericFonts : public QObject {
    Q_OBJECT
private slots:
    void monospaceIsFixedWidth();
};

void TestGenericFonts::monospaceIsFixedWidth() {
    nameGenericFonts();
    // What the SVG renderer asks for: the family by name, nothing else.
    QFont font;
    font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(7);
    const QFontInfo face(font);
    qInfo("monospace is drawn with %s", qPrintable(face.family()));
    QVERIFY2(face.fixedPitch(), qPrintable(face.family()));
}

QTEST_MAIN(TestGenericFonts)
#include "tst_genericfonts.moc"
