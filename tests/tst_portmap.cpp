// SPDX-License-Identifier: MIT
#include "phoneport.h"
#include "porterror.h"
#include "testpty.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Keeps the order of the names, since some rows depend on it. Only ttyUSB names get a description,
// so a ttyS or ttyACM port is expected to come back with an empty one.
QList<ListedPort> listed(const QStringList& names) {
    QList<ListedPort> ports;
    for (const QString& n : names) {
        ports.append({QStringLiteral("/dev/") + n, n.startsWith(QLatin1String("ttyUSB"))
                                                       ? QStringLiteral("FT232R USB UART")
                                                       : QString()});
    }
    return ports;
}

} // namespace

// The first two tests hand choosePort a made-up listing directly. The last two go through
// PhonePort with a listing function of their own, so what is plugged into the machine does not
// matter.
class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    void choosesTheDeviceBehindEachNumber_data();
    void choosesTheDeviceBehindEachNumber();
    void comOneLeavesWhatComTwoIsPinnedTo();
    void looksAgainAtEveryRun();
    void missingPortIsSaidPlainly();
};

// COM 2 is unpinned in every row; pins on COM 2 have a test of their own. fallback2 is true just
// where the device expected for COM 2 is not in the listing.
void TestPortMap::choosesTheDeviceBehindEachNumber_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("pinned1");
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("why1"); // pinned, uart, usb, other uart or fallback
    QTest::addColumn<QString>("description1");
    QTest::addColumn<QString>("com2");
    QTest::addColumn<bool>("fallback2");
    // Stands both for "no pin" and for "no description".
    const QString none;
    const QString ftdi = QStringLiteral("FT232R USB UART");
    QTest::newRow("ttyS0") << QStringList{"ttyS0"} << none << "/dev/ttyS0"
                           << "uart" << none << "/dev/ttyS1" << true;
    QTest::newRow("ttyUSB0") << QStringList{"ttyUSB0"} << none << "/dev/ttyUSB0"
                             << "usb" << ftdi << "/dev/ttyS1" << true;
    QTest::newRow("ttyS0, ttyUSB0") << QStringList{"ttyS0", "ttyUSB0"} << none << "/dev/ttyS0"
                                    << "uart" << none << "/dev/ttyUSB0" << false;
    // The listing's order does not count among adapters: ttyUSB0 comes last here and still goes to
    // COM 1, ttyUSB1 goes to COM 2, and ttyACM0 is left over.
    QTest::newRow("ttyACM0, ttyUSB1, ttyUSB0")
        << QStringList{"ttyACM0", "ttyUSB1", "ttyUSB0"} << none << "/dev/ttyUSB0"
        << "usb" << ftdi << "/dev/ttyUSB1" << false;
    // COM 1 passes over the listed ttyS1, which is COM 2's own, and takes the adapter.
    QTest::newRow("ttyS1, ttyUSB0") << QStringList{"ttyS1", "ttyUSB0"} << none << "/dev/ttyUSB0"
                                    << "usb" << ftdi << "/dev/ttyS1" << false;
    QTest::newRow("none") << QStringList{} << none << "/dev/ttyS0"
                          << "fallback" << none << "/dev/ttyS1" << true;
    // COM 1 falls back to a ttyS0 that is not listed rather than take ttyS1. COM 2 gets the same
    // device name as in the row above, but as a listed port, so its fallback is false.
    QTest::newRow("ttyS1 only") << QStringList{"ttyS1"} << none << "/dev/ttyS0"
                                << "fallback" << none << "/dev/ttyS1" << false;
    // Numbers are compared as numbers: as text, ttyUSB10 would sort before ttyUSB9.
    QTest::newRow("ttyUSB10 after ttyUSB9")
        << QStringList{"ttyUSB10", "ttyUSB9"} << none << "/dev/ttyUSB9"
        << "usb" << ftdi << "/dev/ttyUSB10" << false;
    // The kind of adapter outweighs both its number and its place in the listing: ttyUSB3 goes
    // before ttyACM0.
    QTest::newRow("ACM after USB") << QStringList{"ttyACM0", "ttyUSB3"} << none << "/dev/ttyUSB3"
                                   << "usb" << ftdi << "/dev/ttyACM0" << false;
    QTest::newRow("COM 1 pinned to the adapter: COM 2 takes the next")
        << QStringList{"ttyUSB0", "ttyUSB1"} << "/dev/ttyUSB0"
        << "/dev/ttyUSB0"
        << "pinned" << ftdi << "/dev/ttyUSB1" << false;
    // A number without its own UART and no adapter left takes another UART, in the listing's
    // order, never the other number's own.
    QTest::newRow("a card's ttyS4 and ttyS5")
        << QStringList{"ttyS4", "ttyS5"} << none << "/dev/ttyS4"
        << "other uart" << none << "/dev/ttyS5" << false;
    QTest::newRow("ttyS0, ttyS4") << QStringList{"ttyS0", "ttyS4"} << none << "/dev/ttyS0"
                                  << "uart" << none << "/dev/ttyS4" << false;
    QTest::newRow("ttyS1 is COM 2's own") << QStringList{"ttyS1", "ttyS4"} << none << "/dev/ttyS4"
                                          << "other uart" << none << "/dev/ttyS1" << false;
    // COM 1 uses up the only adapter, so COM 2 takes the first of the other UARTs.
    QTest::newRow("adapters before other UARTs")
        << QStringList{"ttyS4", "ttyS5", "ttyUSB0"} << none << "/dev/ttyUSB0"
        << "usb" << ftdi << "/dev/ttyS4" << false;
    QTest::newRow("COM 1 pinned to ttyS4: COM 2 takes ttyS5")
        << QStringList{"ttyS4", "ttyS5"} << "/dev/ttyS4"
        << "/dev/ttyS4"
        << "pinned" << none << "/dev/ttyS5" << false;
    // ttyS0 is present and COM 1 does not use it, yet COM 2 falls back to the unlisted ttyS1
    // rather than take it.
    QTest::newRow("COM 1 pinned elsewhere: COM 2 leaves ttyS0 to it")
        << QStringList{"ttyS0"} << "/dev/pinned1"
        << "/dev/pinned1"
        << "pinned" << none << "/dev/ttyS1" << true;
    // A pin is used as written even when the listing lacks it. There is then no description to
    // show, and ttyUSB0 stays free for COM 2.
    QTest::newRow("pinned, not listed") << QStringList{"ttyUSB0"} << "/dev/serial/by-id/x"
                                        << "/dev/serial/by-id/x"
                                        << "pinned" << none << "/dev/ttyUSB0" << false;
}

void TestPortMap::choosesTheDeviceBehindEachNumber() {
    QFETCH(QStringList, present);
    QFETCH(QString, pinned1);
    QFETCH(QString, com1);
    QFETCH(QString, why1);
    QFETCH(QString, description1);
    QFETCH(QString, com2);
    QFETCH(bool, fallback2);
    const PortDevices devices{pinned1, {}};
    const QList<ListedPort> ports = listed(present);
    const PortChoice one = choosePort(1, devices, ports);
    // The choice for COM 1 is not passed in, so this call has to arrive by itself at a device that
    // COM 1 does not take.
    const PortChoice two = choosePort(2, devices, ports);
    // A source missing from this map would give an empty string, which no row expects, so the
    // comparison would fail.
    const QMap<PortChoice::Source, QString> sources{{PortChoice::Source::Pinned, "pinned"},
                                                    {PortChoice::Source::Uart, "uart"},
                                                    {PortChoice::Source::UsbAdapter, "usb"},
                                                    {PortChoice::Source::OtherUart, "other uart"},
                                                    {PortChoice::Source::Fallback, "fallback"}};
    QCOMPARE(one.device, com1);
    QCOMPARE(sources.value(one.source), why1);
    // The flag has to agree with the source, so it needs no column of its own.
    QCOMPARE(one.fallback, why1 == QLatin1String("fallback"));
    QCOMPARE(one.description, description1);
    QCOMPARE(two.device, com2);
    QCOMPARE(two.fallback, fallback2);
}

// The reverse of the pinned rows above: here COM 2 has the pin and COM 1 must go round it.
void TestPortMap::comOneLeavesWhatComTwoIsPinnedTo() {
    const QList<ListedPort> ports = listed({"ttyUSB0", "ttyUSB1", "ttyS4"});
    PortDevices devices{{}, QStringLiteral("/dev/ttyUSB0")};
    QCOMPARE(choosePort(1, devices, ports).device, QStringLiteral("/dev/ttyUSB1"));
    devices.com2 = QStringLiteral("/dev/ttyS4");
    // With the pin moved to ttyS4, ttyUSB0 is free again and comes first.
    QCOMPARE(choosePort(1, devices, ports).device, QStringLiteral("/dev/ttyUSB0"));
    const QList<ListedPort> uarts = listed({"ttyS4", "ttyS5"});
    // COM 2 is still pinned to ttyS4, so COM 1 skips the first UART listed and takes ttyS5.
    QCOMPARE(choosePort(1, devices, uarts).device, QStringLiteral("/dev/ttyS5"));
}

void TestPortMap::looksAgainAtEveryRun() {
    QList<ListedPort> present;
    int listings = 0;
    // The listing function captures by reference, so a later change to present is what the port
    // sees the next time it asks.
    PhonePort port({{}, QStringLiteral("/dev/pinned2"), [&] {
                        ++listings;
                        return present;
                    }});
    QCOMPARE(listings, 0); // nothing is listed before the first run
    port.setPort(1);
    QCOMPARE(port.device(), QStringLiteral("/dev/ttyS0"));
    present = listed({"ttyUSB0"}); // the cable goes in
    port.setPort(1);
    QCOMPARE(port.device(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(port.deviceDescription(), QStringLiteral("FT232R USB UART"));
    QCOMPARE(port.choiceFor(1).device, QStringLiteral("/dev/ttyUSB0"));
    // Counted after choiceFor, so that a listing made by that call cannot blur the comparison
    // below.
    const int before = listings;
    port.setPort(2); // pinned: the system is not asked
    QCOMPARE(port.device(), QStringLiteral("/dev/pinned2"));
    QCOMPARE(listings, before);
}

void TestPortMap::missingPortIsSaidPlainly() {
    QTemporaryDir dir;
    PortDevices devices{{}, {}, [] { return QList<ListedPort>(); }};
    // A name in an empty folder of the test's own, so the open fails even on a machine that has a
    // real ttyS0.
    devices.conventional1 = dir.filePath(QStringLiteral("ttyS0"));
    PhonePort port(devices);
    port.setLockFolders({dir.path()});
    port.setPort(1);
    try {
        port.open();
        QFAIL("opened a port that is not there");
    } catch (const PortError& e) {
        QCOMPARE(e.failure().kind, PortFailure::Kind::NoSuchPort);
        // Tells a device that was merely assumed from one that was pinned or found in the listing.
        QVERIFY(e.failure().fallback);
        QCOMPARE(e.failure().port, 1);
        QCOMPARE(e.failure().device, devices.conventional1);
    }

    // The listing can miss a port that works: the conventional device is tried all the same.
    Pty pty;
    // The listing stays empty; only the conventional device changes, to a pseudo-terminal that can
    // really be opened.
    devices.conventional1 = pty.slavePath();
    PhonePort unlisted(devices);
    unlisted.setLockFolders({dir.path()});
    unlisted.setPort(1);
    unlisted.open();
    unlisted.write(AckFrame4);
    unlisted.close();
    // The frame arriving at the other end shows that the unlisted device was opened and written
    // to, not just chosen.
    QCOMPARE(pty.take(), AckFrame4.toByteArray());
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
