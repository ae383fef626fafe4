// SPDX-License-Identifier: MIT
// COM 1 and COM 2 among Windows' port names: every port is COMn there, and the listing says which
// ones sit on a USB device.
#include "portlist.h"
#include "portmap.h"
#include "portreport.h"

#include <QTest>

namespace {

// "COM3 usb" is a port on a USB adapter, "COM3 uart" a UART on the machine's own buses (a PCIe
// card), "COM5" neither (a Bluetooth link, a virtual port).
QList<ListedPort> listed(const QStringList& ports) {
    QList<ListedPort> list;
    for (const QString& p : ports) {
        const QStringList parts = p.split(QLatin1Char(' '));
        // A bare "COM5" has no second part, and value(1) then gives an empty string where at(1)
        // would be out of range; both flags below stay false for it.
        const QString kind = parts.value(1);
        ListedPort port{parts.at(0), kind == QLatin1String("usb")
                                         ? QStringLiteral("USB Serial Port")
                                         : QString()};
        port.usbAdapter = kind == QLatin1String("usb");
        port.uart = kind == QLatin1String("uart");
        list.append(port);
    }
    return list;
}

} // namespace

class TestComPorts : public QObject {
    Q_OBJECT
private slots:
    void choosesWindowsPorts_data();
    void choosesWindowsPorts();
    void reportSaysWhyAPortIsNotUsed();
};

// The columns hold the entries for listed(), the device expected for COM 1 and for COM 2, and
// whether COM 2 is a mere fallback. No column covers the fallback flag of COM 1.
void TestComPorts::choosesWindowsPorts_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("com2");
    QTest::addColumn<bool>("fallback2");
    QTest::newRow("COM1 and COM2") << QStringList{"COM1", "COM2", "COM3 usb"} << "COM1"
                                   << "COM2" << false;
    // The adapters are listed highest first, so taking them in list order would fail this row.
    QTest::newRow("adapters only") << QStringList{"COM4 usb", "COM3 usb"} << "COM3"
                                   << "COM4" << false;
    // Compared as text, "COM10" sorts before "COM9"; the row holds only if the numbers are
    // compared.
    QTest::newRow("COM10 after COM9") << QStringList{"COM10 usb", "COM9 usb"} << "COM9"
                                      << "COM10" << false;
    QTest::newRow("COM1, one adapter") << QStringList{"COM1", "COM3 usb"} << "COM1"
                                       << "COM3" << false;
    // A port that is no USB adapter (Bluetooth, a modem) is never taken for a missing number.
    QTest::newRow("Bluetooth port is not a cable")
        << QStringList{"COM5", "COM6", "COM7 usb"} << "COM7"
        << "COM2" << true;
    // COM2 stays with its own number, so the adapter fills the gap at COM 1 even though a higher
    // name then stands for the lower number.
    QTest::newRow("COM2 alone is not COM 1") << QStringList{"COM2", "COM3 usb"} << "COM3"
                                             << "COM2" << false;
    QTest::newRow("an adapter called COM1") << QStringList{"COM1 usb", "COM4 usb"} << "COM1"
                                            << "COM4" << false;
    QTest::newRow("a PCIe card's COM3 and COM4, no COM1")
        << QStringList{"COM3 uart", "COM4 uart"} << "COM3"
        << "COM4" << false;
    QTest::newRow("COM2 and a card's COM3") << QStringList{"COM2", "COM3 uart"} << "COM3"
                                            << "COM2" << false;
    // Kind goes before number here: COM7 on USB gets COM 1 ahead of the card's COM3, which is left
    // for COM 2, and COM5, being neither, is passed over.
    QTest::newRow("an adapter before a card")
        << QStringList{"COM3 uart", "COM5", "COM7 usb"} << "COM7"
        << "COM3" << false;
    // With no port at all, both numbers still get their conventional names, and COM 2 is marked as
    // a fallback.
    QTest::newRow("nothing") << QStringList{} << "COM1"
                             << "COM2" << true;
}

void TestComPorts::choosesWindowsPorts() {
    QFETCH(QStringList, present);
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    QFETCH(bool, fallback2);
    // The conventional names are set by hand, so the expected "COM1" and "COM2" of the rows do not
    // hang on any defaults of PortDevices.
    PortDevices devices{{}, {}};
    devices.conventional1 = QStringLiteral("COM1");
    devices.conventional2 = QStringLiteral("COM2");
    const QList<ListedPort> ports = listed(present);
    const PortChoice one = choosePort(1, devices, ports);
    const PortChoice two = choosePort(2, devices, ports);
    QCOMPARE(one.device, com1);
    QCOMPARE(two.device, com2);
    QCOMPARE(two.fallback, fallback2);
    // listed() gives a description to "usb" entries only, so it can be compared only when COM 1
    // was chosen as a USB adapter.
    if (one.source == PortChoice::Source::UsbAdapter) {
        QCOMPARE(one.description, QStringLiteral("USB Serial Port"));
    }
}

void TestComPorts::reportSaysWhyAPortIsNotUsed() {
    PortDevices devices{{}, {}};
    devices.conventional1 = QStringLiteral("COM1");
    devices.conventional2 = QStringLiteral("COM2");
    const QString report =
        portReport(devices, {listed({"COM3 uart", "COM4 uart", "COM5", "COM7 usb"}), {}, {}});
    // section() with start 1 returns everything after the heading. Were the heading missing, it
    // would return an empty string and the comparison would fail. The four ports cover both used
    // numbers, a UART left over once COM7 and COM3 are taken, and a port of neither kind.
    QCOMPARE(report.section(QStringLiteral("Serial ports seen:\n"), 1),
             QStringLiteral("  COM3\n"
                            "    used for COM 2\n"
                            "  COM4\n"
                            "    not used: COM 1 and COM 2 stand for other ports\n"
                            "  COM5\n"
                            "    not used: neither a UART nor a USB serial adapter\n"
                            "  COM7 - USB Serial Port\n"
                            "    used for COM 1\n"));
}

QTEST_GUILESS_MAIN(TestComPorts)
#include "tst_comports.moc"
