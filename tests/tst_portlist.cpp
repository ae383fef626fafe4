// SPDX-License-Identifier: MIT
#include "portlist_linux.h"
#include "portmap.h"
#include "portreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Plants the trees of tests/portlist (see its README) under `root`.
void plant(const QString& root, const QStringList& trees) {
    // A tree file has one entry a line: a kind (D folder, L link, F file), a path and the rest.
    // Trees are planted in the order given, into the same root, so they can add to each other's
    // folders.
    for (const QString& tree : trees) {
        QFile file(QStringLiteral(PORTLIST_TREES "/%1.tree").arg(tree));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // The regular file written last, which "+" lines extend. Such a line must therefore follow
        // an F line outside /dev.
        QString lastFile;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            // Handled before the line is split into fields, since a continuation is free text. "F
            // /a x" followed by "+y" gives a file holding "x", a newline and "y".
            if (line.startsWith(QLatin1Char('+'))) {
                QFile more(lastFile);
                QVERIFY(more.open(QIODevice::Append));
                more.write("\n" + line.mid(1).toUtf8());
                continue;
            }
            const QString kind = line.section(QLatin1Char(' '), 0, 0);
            const QString path = root + line.section(QLatin1Char(' '), 1, 1);
            // Everything from the third field on, so contents may hold spaces while paths may not.
            const QString rest = line.section(QLatin1Char(' '), 2);
            // A D entry makes the folder itself, the others only the folder above them. mkpath
            // also succeeds when the folder exists, so entries may share parents.
            QVERIFY(QDir().mkpath(kind == QLatin1String("D") ? path : QFileInfo(path).path()));
            if (kind == QLatin1String("L")) {
                // Targets are written as absolute paths of the tree, but are stored relative to
                // the link's folder so that they stay inside root. A link in /sys/class/tty to
                // /sys/devices/x becomes ../../devices/x.
                const QString target = QFileInfo(path).dir().relativeFilePath(root + rest);
                QVERIFY2(QFile::link(target, path), qPrintable(path));
            } else if (kind == QLatin1String("F") && path.startsWith(root + "/dev/")) {
                // A FIFO stands in for the device node, because making a real one needs root. The
                // rest of the line is not used, and lastFile keeps its value.
                QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (kind == QLatin1String("F")) {
                QFile out(path);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(rest.toUtf8());
                lastFile = path;
            }
        }
    }
}

SysfsRoots rootsUnder(const QString& root) {
    return {root + QStringLiteral("/sys/class/tty"), root + QStringLiteral("/dev"),
            root + QStringLiteral("/run/udev/data")};
}

// Sets only the conventional devices and leaves com1 and com2 alone, so choosePort has to work out
// both numbers from the listing.
PortDevices findBoth(const QString& root) {
    PortDevices devices;
    devices.conventional1 = root + QStringLiteral("/dev/ttyS0");
    devices.conventional2 = root + QStringLiteral("/dev/ttyS1");
    return devices;
}

QString shortReason(LeftOutPort::Reason reason) {
    switch (reason) {
    case LeftOutPort::Reason::NoUart:
        return QStringLiteral("phantom");
    case LeftOutPort::Reason::NoDeviceNode:
        return QStringLiteral("no node");
    case LeftOutPort::Reason::Unreadable:
        // There is no default label, so compilers that check switches over enums can warn when a
        // new reason is added.
        break;
    }
    return QStringLiteral("unreadable");
}

} // namespace

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void listsWhatSysfsRecords_data();
    void listsWhatSysfsRecords();
    void byIdNamesStandForTheirAdapter();
    void reportSaysWhatEachNumberStandsForAndWhy();
};

void TestPortList::listsWhatSysfsRecords_data() {
    QTest::addColumn<QStringList>("trees");
    QTest::addColumn<QStringList>("seen");    // device - description, in the listing's order
    QTest::addColumn<QStringList>("leftOut"); // device - reason
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("com2");
    const QString ftdi = QStringLiteral("/dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)");
    const QString acm =
        QStringLiteral("/dev/ttyACM0 - Data Cable (Nokia, serial 0042, interface 0)");
    // The ttyS entries that sysfs lists with no UART behind them. They must turn up among the
    // ports left out, never among those seen.
    const QStringList phantoms{"/dev/ttyS0 - phantom", "/dev/ttyS1 - phantom",
                               "/dev/ttyS2 - phantom", "/dev/ttyS3 - phantom"};

    // COM 1 takes the only adapter. None is left for COM 2, which falls back to its conventional
    // ttyS1 even though that one is a phantom.
    QTest::newRow("6.1: phantom UARTs, FTDI cable")
        << QStringList{"k61-phantoms", "ftdi"} << QStringList{ftdi} << phantoms << "/dev/ttyUSB0"
        << "/dev/ttyS1";
    QTest::newRow("6.5: phantom UARTs on serial-base, FTDI cable")
        << QStringList{"k65-phantoms", "ftdi"} << QStringList{ftdi} << phantoms << "/dev/ttyUSB0"
        << "/dev/ttyS1";
    QTest::newRow("6.1: phantom UARTs, ACM cable described by udev")
        << QStringList{"k61-phantoms", "acm"} << QStringList{acm} << phantoms << "/dev/ttyACM0"
        << "/dev/ttyS1";
    // The UART at ttyS0 keeps COM 1. ttyS2 is real too, but COM 2 does not take it: its
    // conventional device is ttyS1, a phantom, so it goes to the first adapter.
    QTest::newRow("6.1: UART on PNP and one on the platform bus, FTDI and ACM")
        << QStringList{"k61-uart", "ftdi", "acm"}
        << QStringList{"/dev/ttyS0 - 16550A UART", "/dev/ttyS2 - 16550A UART", ftdi, acm}
        << QStringList{"/dev/ttyS1 - phantom", "/dev/ttyS3 - phantom"} << "/dev/ttyS0"
        << "/dev/ttyUSB0";
    // ttyS3 has a UART but no file under /dev to open, so it is left out for a different reason
    // than the phantoms.
    QTest::newRow("6.5: UART on serial-base, a real one without its device file, ACM")
        << QStringList{"k65-uart", "acm"} << QStringList{"/dev/ttyS0 - 16550A UART", acm}
        << QStringList{"/dev/ttyS1 - phantom", "/dev/ttyS2 - phantom", "/dev/ttyS3 - no node"}
        << "/dev/ttyS0"
        << "/dev/ttyACM0";
    // The two halves of one adapter count as separate ports and serve both numbers, so the ACM
    // cable is listed but not chosen. The port being unplugged is still in sysfs, but its device
    // file is gone.
    QTest::newRow("6.5: phantoms, a two-port adapter, one unplugging, ACM")
        << QStringList{"k65-phantoms", "dual", "acm"}
        << QStringList{"/dev/ttyUSB1 - Dual RS232-HS (FTDI, interface 0)",
                       "/dev/ttyUSB2 - Dual RS232-HS (FTDI, interface 1)", acm}
        << phantoms + QStringList{"/dev/ttyUSB3 - no node"} << "/dev/ttyUSB1"
        << "/dev/ttyUSB2";
    // Nothing is planted, so even the folders to be read are absent. That must give an empty
    // listing and the two conventional devices.
    QTest::newRow("no serial port at all")
        << QStringList{} << QStringList{} << QStringList{} << "/dev/ttyS0"
        << "/dev/ttyS1";
}

void TestPortList::listsWhatSysfsRecords() {
    QFETCH(QStringList, trees);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, leftOut);
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, trees);

    const PortListing listing = listSysfsPorts(rootsUnder(root));
    QStringList gotSeen;
    for (const ListedPort& port : listing.seen) {
        // remove changes the string in place, so it works on a copy. Without the temporary root,
        // the paths can be compared with the fixed ones in the table.
        gotSeen << QString(port.device).remove(root) + QStringLiteral(" - ") + port.description;
    }
    QStringList gotLeftOut;
    for (const LeftOutPort& port : listing.leftOut) {
        gotLeftOut << QString(port.device).remove(root) + QStringLiteral(" - ") +
                          shortReason(port.reason);
    }
    // Lists are compared in order, so the sorting of the listing is tested as well as its
    // contents.
    QCOMPARE(gotSeen, seen);
    QCOMPARE(gotLeftOut, leftOut);

    // What COM 1 and COM 2 stand for, with the description the listing has for each.
    const PortDevices devices = findBoth(root);
    for (const auto& [number, expected] : {std::pair{1, com1}, std::pair{2, com2}}) {
        const PortChoice choice = choosePort(number, devices, listing.seen);
        QCOMPARE(QString(choice.device).remove(root), expected);
        // Looks up the expected description in the table's own list. The separator is part of the
        // prefix, so /dev/ttyS1 cannot match a /dev/ttyS10.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const QString& s) {
            return s.startsWith(expected + QStringLiteral(" - "));
        });
        // A device that is not in the list was chosen only as a fallback and must have no
        // description. Otherwise it is the text after the first separator, as in "16550A UART" for
        // "/dev/ttyS0 - 16550A UART".
        QCOMPARE(choice.description, it == seen.end() ? QString() : it->section(" - ", 1));
    }
}

void TestPortList::byIdNamesStandForTheirAdapter() {
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, {"k65-phantoms", "ftdi", "dual"});
    const PortListing listing = listSysfsPorts(rootsUnder(root));
    const QString byId = root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3FB-if00-port0";
    QCOMPARE(listing.seen.first().device, root + "/dev/ttyUSB0");
    QCOMPARE(listing.seen.first().links, QStringList{byId});
    // The second port seen is the dual adapter's ttyUSB1. It must not pick up the first cable's
    // link.
    QCOMPARE(listing.seen.at(1).links, QStringList{});

    // COM 1 pinned to the cable's by-id name: described, and COM 2 takes the next adapter.
    PortDevices devices = findBoth(root);
    devices.com1 = byId;
    const PortChoice one = choosePort(1, devices, listing.seen);
    // The choice keeps the name it was given and does not swap it for /dev/ttyUSB0.
    QCOMPARE(one.device, byId);
    QCOMPARE(one.description, QStringLiteral("FT232R USB UART (FTDI, serial A10KZ3FB)"));
    // ttyS1 is a phantom, so COM 2 needs an adapter. ttyUSB0 is already taken under its by-id
    // name; unless the two names are matched, both numbers would stand for one cable.
    QCOMPARE(choosePort(2, devices, listing.seen).device, root + "/dev/ttyUSB1");
}

void TestPortList::reportSaysWhatEachNumberStandsForAndWhy() {
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, {"k65-uart", "ftdi"});
    const QString report = portReport(findBoth(root), listSysfsPorts(rootsUnder(root)));
    // The whole text is compared, so a change to the wording, indentation or order of the report
    // has to be made here too.
    QCOMPARE(
        QString(report).remove(root),
        QStringLiteral("COM 1: /dev/ttyS0 - 16550A UART\n"
                       "       the UART at /dev/ttyS0\n"
                       "COM 2: /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)\n"
                       "       no UART at /dev/ttyS1; the first USB serial adapter COM 1 does not "
                       "stand for\n"
                       "\n"
                       "Serial ports seen:\n"
                       "  /dev/ttyS0 - 16550A UART\n"
                       "  /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)\n"
                       "    also /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3FB-if00-port0\n"
                       "Left out:\n"
                       "  /dev/ttyS1 - no UART behind it (type 0, PORT_UNKNOWN)\n"
                       "  /dev/ttyS2 - no UART behind it (type 0, PORT_UNKNOWN)\n"
                       "  /dev/ttyS3 - no device file (no /dev/ttyS3)\n"));

    // Nothing found: each number says so, and that its conventional device is tried.
    QTemporaryDir empty;
    // An empty listing is passed directly, so this part tests the wording alone and reads no
    // folders.
    const QString none = portReport(findBoth(empty.path()), {});
    QVERIFY2(QString(none)
                 .remove(empty.path())
                 .startsWith(QStringLiteral(
                     "COM 1: /dev/ttyS0\n"
                     "       nothing found (no UART at /dev/ttyS0, no USB serial adapter left for "
                     "it); /dev/ttyS0 is tried all the same\n")),
             qPrintable(none));
    // Only the start and the end of this report are checked; the paragraph for COM 2 in between is
    // not.
    QVERIFY2(none.endsWith(QStringLiteral("Serial ports seen: none\n")), qPrintable(none));
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
