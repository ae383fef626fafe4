// SPDX-License-Identifier: MIT
#include "busframe.h"
#include "framedecoder.h"

#include <QTest>

// Feeds a FrameDecoder with known frames, whole and damaged, and checks what it makes of them.
// Good frames must come out by name and in order however the bytes are cut up; for a damaged one
// the decoder must give the offset where that frame starts and then stay silent.
class TestFrameDecoder : public QObject {
    Q_OBJECT
private slots:
    void namesTheFramesHoweverTheBytesArrive();
    void reportsWhereAFrameGoesWrong_data();
    void reportsWhereAFrameGoesWrong();
};

void TestFrameDecoder::namesTheFramesHoweverTheBytesArrive() {
    const QByteArray line = OpeningFrame.toByteArray() + AckFrame4.toByteArray() +
                            MonitorOffFrame.toByteArray() + AckFrame5.toByteArray();
    // The line is 12 + 6 + 12 + 6 = 36 bytes: 1 cuts every frame apart, 5 makes pieces that
    // straddle two frames, and 100 delivers everything at once.
    for (int chunk : {1, 5, 100}) {
        FrameDecoder decoder;
        QStringList names;
        for (qsizetype at = 0; at < line.size(); at += chunk) {
            for (const auto& f : decoder.feed(line.mid(at, chunk))) {
                names << f.name;
            }
        }
        QCOMPARE(names, (QStringList{"OpeningFrame", "AckFrame4", "MonitorOffFrame", "AckFrame5"}));
        QVERIFY(!decoder.malformedAt());
        QCOMPARE(decoder.pending(), 0);
    }
}

void TestFrameDecoder::reportsWhereAFrameGoesWrong_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qsizetype>("at");
    QByteArray badChecksum = MonitorOnFrame.toByteArray();
    // Damages the last of 12 bytes, yet the expected offset is 12, the start of the second frame,
    // not 23.
    badChecksum[11] = char(badChecksum[11] ^ 0x01);
    QByteArray badAddress = AckFrame4.toByteArray();
    badAddress[2] = 0x11;
    // Changing 0x10 to 0x11 flips one bit, so the same flip in the checksum keeps it valid and
    // leaves the address as the sole error.
    badAddress[5] = char(badAddress[5] ^ 0x01);
    QTest::newRow("checksum") << OpeningFrame.toByteArray() + badChecksum << qsizetype(12);
    // The size is passed because the first byte is zero and would otherwise end the string.
    QTest::newRow("no frame start") << QByteArray("\x00\x1F", 2) << qsizetype(0);
    QTest::newRow("addresses") << AckFrame5.toByteArray() + badAddress << qsizetype(6);
    QTest::newRow("length") << QByteArray::fromHex("1F001040FFFF") << qsizetype(0);
}

void TestFrameDecoder::reportsWhereAFrameGoesWrong() {
    QFETCH(QByteArray, line);
    QFETCH(qsizetype, at);
    FrameDecoder decoder;
    decoder.feed(line);
    QCOMPARE(decoder.malformedAt(), std::optional<qsizetype>(at));
    QVERIFY(!decoder.problem().isEmpty());
    QVERIFY(decoder.feed(OpeningFrame.toByteArray()).empty()); // nothing after that
}

QTEST_APPLESS_MAIN(TestFrameDecoder)
#include "tst_framedecoder.moc"
