// SPDX-License-Identifier: MIT
#include "busframe.h"

#include <QTest>

// Pins the five named frames to their exact bytes and checks the checksum rule on them and on two
// frames built on the spot. The table catches a changed byte even when its checksum was recomputed
// to match, which the XOR test alone would let through.
class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void framesAreByteExact_data();
    void framesAreByteExact();
    void checksumMakesTheWholeFrameXorToZero();
};

void TestFrames::framesAreByteExact_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("opening") << OpeningFrame.toByteArray()
                             << QByteArray("1F0010400004000164 01012E");
    QTest::newRow("monitor on") << MonitorOnFrame.toByteArray()
                                << QByteArray("1F00104000040001 7EF302C5");
    QTest::newRow("monitor off") << MonitorOffFrame.toByteArray()
                                 << QByteArray("1F00104000040001 7EF102C7");
    QTest::newRow("ack 4") << AckFrame4.toByteArray() << QByteArray("1F00107F0474");
    QTest::newRow("ack 5") << AckFrame5.toByteArray() << QByteArray("1F00107F0575");
}

void TestFrames::framesAreByteExact() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, hex);
    // fromHex skips the spaces in the table's strings; turning both sides back into hex makes a
    // mismatch readable.
    QCOMPARE(frame.toHex().toUpper(), QByteArray::fromHex(hex).toHex().toUpper());
}

void TestFrames::checksumMakesTheWholeFrameXorToZero() {
    for (const BusFrame& frame :
         {OpeningFrame, MonitorOnFrame, MonitorOffFrame, AckFrame4, AckFrame5,
          bus::commandFrame({0xFF, 0x80, 0x00, 0x01}, 0x09), bus::ackFrame(0xA5)}) {
        // The last byte is the XOR of those before it, so including it gives zero. For AckFrame4,
        // 1F ^ 00 ^ 10 ^ 7F ^ 04 = 74, and 74 ^ 74 = 0.
        QCOMPARE(bus::xorChecksum(frame.bytes()), std::uint8_t{0});
        QCOMPARE(bus::xorChecksum(frame.bytes().first(frame.size() - 1)), frame.bytes().back());
    }
}

QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
